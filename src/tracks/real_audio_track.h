#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tracks/real_track.h"

namespace zurealread {

// One queued audio packet (interleaved mode) or access unit (single-packet
// mode), taken from AudioPacketPool.
struct AudioPacketEntry {
    uint32_t timestampMs;
    uint32_t offset;  // absolute file offset of the payload or the unit
    uint32_t size;    // payload bytes
    // Written by the scanner (release) when it links the next entry; loaded
    // by walkers (acquire), so a walker sees no successor or a complete one.
    std::atomic<AudioPacketEntry*> next;
};

// What a RealAudio type-specific header of version 4 or 5 gives a decoder.
struct RealAudioHeader {
    uint16_t headerVersion = 0;
    uint16_t headerSizeHigh = 0;
    uint16_t codecFlavor = 0;
    uint32_t codedFrameSize = 0;
    uint32_t bytesPerMinute = 0;
    uint16_t subPacketHeight = 0;  // h, at least 1 after a successful parse
    uint16_t frameSize = 0;        // F
    uint16_t subPacketSize = 0;    // s; 0 for version 4
    uint32_t sampleRate = 0;
    uint32_t actualSampleRate = 0;  // 0 for version 4
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint32_t codecFourCC = 0;
    bool explicitPattern = false;
    uint32_t patternLength = 0;
    std::unique_ptr<uint32_t[]> pattern;
    uint32_t codecDataLength = 0;
    std::unique_ptr<uint8_t[]> codecData;
};

// Serves one RealAudio stream: single-packet mode (h = 1, every entry is one
// sample) or interleaved mode (h packets of F bytes form a super-block whose
// frames are cut out through the interleave pattern).
class RealAudioTrack final : public RealTrack {
public:
    RealAudioTrack(uint8_t streamNumber, uint32_t durationMs, const uint8_t* typeSpecific,
                   uint32_t length, RealFileReader* owner) noexcept;
    ~RealAudioTrack() override;

    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override;
    uint32_t GetParameter(uint32_t id, void* out) noexcept override;
    uint32_t GetInfo(TrackInfoRecord* record) noexcept override;
    uint32_t GetSampleByIndex(SampleRecord* sample) noexcept override;
    uint32_t GetSampleByTime(SampleRecord* sample) noexcept override;
    uint32_t NextSample(SampleRecord* sample) noexcept override;
    void Reset() noexcept override;
    bool TailTimestamp(uint32_t* timestampMs) const noexcept override;

    // Scanner thread: queue one packet or access unit. flags bit 7 (0x80)
    // marks a key packet.
    void AddPacket(uint32_t timestampMs, uint32_t offset, uint32_t size, uint8_t flags) noexcept;

    // True when the scanner must split this stream's payloads into audio
    // units: a usable header with a sub-packet height of 1.
    bool UsesAudioUnits() const noexcept;
    const RealAudioHeader* Header() const { return header.get(); }

private:
    bool ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept;
    bool ParseRa4Header(const uint8_t* data, uint32_t length) noexcept;
    bool ParseRa5Header(const uint8_t* data, uint32_t length) noexcept;

    std::unique_ptr<RealAudioHeader> header;
    // queueHead: written by the scanner when the queue was empty and when
    // it gives entries back (under a try-locked trackLock), read by callers
    // under trackLock. queueTail: written by the scanner (release), read
    // anywhere (acquire).
    std::atomic<AudioPacketEntry*> queueHead{nullptr};
    std::atomic<AudioPacketEntry*> queueTail{nullptr};
    // Caller side, under trackLock.
    AudioPacketEntry* cursorEntry = nullptr;
    AudioPacketEntry* blockHead = nullptr;
    AudioPacketEntry* consumedEntry = nullptr;
    uint32_t loadedBlockOffset = kNoTimestamp;
    bool singlePacket = true;
};

}  // namespace zurealread
