#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tracks/entry_queue.h"
#include "tracks/real_audio_layout.h"
#include "tracks/real_track.h"

namespace zurealread {

// One queued audio packet (interleaved mode) or access unit (single-packet
// mode), taken from AudioPacketPool. 24 bytes on a 64-bit host, 16 on the
// 32-bit target.
struct AudioPacketEntry {
    uint32_t timestampMs;
    uint32_t offset;  // absolute file offset of the payload or the unit
    uint32_t size;    // payload bytes
    // Written by the scanner (release) when it links the next entry; loaded
    // by walkers (acquire), so a walker sees no successor or a complete one.
    std::atomic<AudioPacketEntry*> next;
};

inline uint32_t TimestampOf(const AudioPacketEntry& e) { return e.timestampMs; }

// What a RealAudio type-specific header of version 4 or 5 gives a decoder.
struct RealAudioHeader {
    uint16_t headerVersion = 0;
    uint16_t headerSizeHigh = 0;
    uint16_t codecFlavor = 0;
    uint32_t codedFrameSize = 0;
    uint32_t bytesPerMinute = 0;
    uint16_t subPacketHeight = 0;  // h, at least 1 after a successful parse
    uint16_t frameSize = 0;        // F
    uint16_t subPacketSize = 0;    // s
    uint32_t sampleRate = 0;
    uint32_t actualSampleRate = 0;  // 0 for version 4
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint32_t codecFourCC = 0;
    uint32_t interleaver = 0;  // the interleaver name as a FourCC; 0 when absent
    // The packets begin with access-unit framing (CarriesAccessUnits).
    bool accessUnits = false;
    bool explicitPattern = false;
    uint32_t patternLength = 0;
    std::unique_ptr<uint32_t[]> pattern;
    uint32_t codecDataLength = 0;
    std::unique_ptr<uint8_t[]> codecData;
};

// The largest super-block (F x h bytes) the track will hold in its work
// buffer. Real interleaved streams use a few tens of kilobytes; a header
// that asks for more is taken as unusable rather than allowed to claim up to
// 4 GB of memory on the file's say-so.
constexpr uint32_t kMaxSuperBlockBytes = 0x100000;

// Serves one RealAudio stream in one of two modes:
//  - single-packet (h = 1, or no usable header): every queued entry is one
//    sample, read straight into the caller's buffer;
//  - interleaved (h > 1): h packets of F bytes form a super-block, read
//    into workBuffer, whose h frames are cut out through the interleave
//    pattern.
//
// A track whose type-specific data give no usable header (not RealAudio,
// "MLTI", an unknown version, a header cut short, values that would divide
// by zero or index out of range, or a super-block buffer that cannot be
// allocated) keeps no header: it answers only PARAM_DURATION and
// PARAM_TIME_MARK, GetInfo answers ERR_INVALID_ARG, and
// it serves the scanner's whole packets unchanged in single-packet form, each
// with its own timestamp.
//
// Sample indices are absolute between resets: the track counts the entries
// it has given back (the base), an index names base + position from the
// queue head, and an index below the base answers ERR_FAILED.
//
// NextSample and Reset change the queue's ends and must not overlap
// AddPacket: preview runs the scanner on the caller's own thread, and Reset
// runs after the scanner has stopped (docs/threads.md).
class RealAudioTrack final : public RealTrack {
public:
    RealAudioTrack(uint8_t streamNumber, uint32_t durationMs, const uint8_t* typeSpecific,
                   uint32_t length, FileBytes* source) noexcept;
    ~RealAudioTrack() override;

    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override;
    uint32_t GetParameter(uint32_t id, void* out) noexcept override;
    uint32_t GetInfo(TrackInfoRecord* record) noexcept override;
    uint32_t GetSampleByIndex(SampleRecord* sample) noexcept override;
    uint32_t GetSampleByTime(SampleRecord* sample) noexcept override;
    Status NextSample(SampleRecord* sample) noexcept override;
    void ResetLocked() noexcept override;
    bool TailTimestampLocked(uint32_t* timestampMs) const noexcept override;
    bool FeedTailTimestamp(uint32_t* timestampMs) const noexcept override {
        const AudioPacketEntry* tail = queue.FeedTail();
        if (tail == nullptr) return false;
        *timestampMs = TimestampOf(*tail);
        return true;
    }

    // Scanner thread: queue one packet or access unit. flags bit 7 (0x80)
    // marks a key packet.
    void AddPacket(uint32_t timestampMs, uint32_t offset, uint32_t size, uint8_t flags) noexcept;

    // Scanner side, set by a seek before its scan starts: the queue is to
    // begin with the sample that plays at timeMs (for interleaved audio, the
    // super-block), so entries wait unseen until the latest to begin no
    // later than timeMs is known. kNoTimestamp holds nothing back.
    void HoldUntil(uint32_t timeMs) noexcept;
    // The scanner that feeds the video track too: the landing key frame has
    // been queued; and the video has gone so far past the landing that the
    // audio's timestamps cannot be what holds it back (the queue then begins
    // next to the key frame).
    void NoteLandingQueued() noexcept;
    void EndHold() noexcept;
    // Scanner side: the scan passed over damaged bytes. Interleaved audio
    // fills the super-block it was filling with empty rows (silence, and
    // what follows keeps its place in the pattern) and goes on at the next
    // key packet; entries held back for a landing are dropped.
    void Resynchronise() noexcept;
    void FinishScan(bool commit) noexcept override;
    bool CallerHasAll() noexcept override;

    // True when the scanner must split this stream's payloads into audio
    // units: a usable header whose interleaver name says that its packets
    // carry access-unit framing. Every other stream's packets are taken
    // whole, whatever their first bytes look like.
    bool UsesAudioUnits() const noexcept;
    // Interleaved: only a key packet (a super-block's first) can begin the
    // queue.
    bool QueuesFromKeyPackets() const noexcept { return !singlePacket; }
    const RealAudioHeader* Header() const { return header.get(); }

private:
    bool ParseTypeSpecific(const uint8_t* data, uint32_t length) noexcept;
    bool ParseRa4Header(const uint8_t* data, uint32_t length) noexcept;
    bool ParseRa5Header(const uint8_t* data, uint32_t length) noexcept;

    // Scanner side; GiveBackConsumed serves the queue's throttle (see
    // EntryQueue::Append).
    bool GiveBackConsumed() noexcept;
    bool NothingMoreToGive() const noexcept;
    void Queue(AudioPacketEntry* entry) noexcept;
    void QueueHeld() noexcept;
    void DropHeld() noexcept;
    void DropHeldBefore(AudioPacketEntry* keep) noexcept;

    // Caller side, under trackLock.
    bool FindEntry(uint32_t index, AudioPacketEntry** entry, AudioPacketEntry** block) const noexcept;
    Status ReadSample(SampleRecord* sample, AudioPacketEntry* entry, uint32_t index,
                      AudioPacketEntry* block) noexcept;
    Status LoadSuperBlock(AudioPacketEntry* block, uint32_t blockStart) noexcept;
    void ForgetPartialLoad() noexcept;
    void MarkConsumed(AudioPacketEntry* entry, uint32_t index) noexcept;
    // Gives back `count` entries from the head (never more than are
    // queued), advances the base, and drops every caller-side pointer that
    // named a given-back entry. Caller holds trackLock.
    void GiveBackHead(uint32_t count) noexcept;
    void DropQueue() noexcept;

    std::unique_ptr<RealAudioHeader> header;
    EntryQueue<AudioPacketEntry> queue;

    // Caller side, under trackLock (the scanner touches them only while it
    // holds the lock, in GiveBackConsumed). A null cursorEntry or blockHead
    // means "start at the queue's head": the scanner never sets them when it
    // queues into an empty queue. cursorIndex (in RealTrack), blockIndex and
    // consumedIndex are the absolute indices of the three entries.
    AudioPacketEntry* cursorEntry = nullptr;
    AudioPacketEntry* blockHead = nullptr;
    AudioPacketEntry* consumedEntry = nullptr;
    uint32_t blockIndex = 0;
    uint32_t consumedIndex = 0;
    // Entries given back since the last Reset: the absolute index of the
    // queue's head. A multiple of h in interleaved mode.
    uint32_t releasedCount = 0;
    // The latest timestamp given back since the last Reset, if any.
    bool anyReleased = false;
    uint32_t releasedUpToMs = 0;

    // Scanner side (the feeding thread; Reset once nothing feeds). The
    // timestamp of the newest entry queued or held back, which spaces
    // repeated packet timestamps; the seek's landing and the entries held
    // back for it.
    uint32_t lastEntryMs = kNoTimestamp;
    // Entries queued since the last Reset (the rows filled, modulo h), and
    // whether the next entry must begin a super-block.
    uint32_t queuedEntries = 0;
    bool awaitBlockStart = false;
    uint32_t landingMs = kNoTimestamp;
    AudioPacketEntry* heldHead = nullptr;
    AudioPacketEntry* heldTail = nullptr;
    // The latest held block to begin no later than the landing, and the
    // block next to the landing key frame in the file: the last held before
    // the key frame was queued, else the first after it.
    AudioPacketEntry* heldCandidate = nullptr;
    AudioPacketEntry* heldNextToKey = nullptr;
    bool keyQueued = false;
    // NextSample in interleaved mode: frames of the head block delivered.
    uint32_t pulledFrames = 0;
    uint32_t loadedBlockOffset = kNoTimestamp;
    // A super-block load that a host's CALLBACK_RETRY interrupted: the
    // block's absolute index and offset, and the rows already in workBuffer
    // (kNoTimestamp and 0 when there is none). Only plain numbers, never an
    // entry pointer, survive between two calls, so a give-back between them
    // frees nothing that the load still uses; a Reset, or a give-back of
    // that block, forgets it.
    uint32_t partialBlockIndex = kNoTimestamp;
    uint32_t partialBlockOffset = kNoTimestamp;
    uint32_t partialRows = 0;

    // Fixed at construction: how each layout cuts samples. `layout`, the
    // one in force, is set by callers under trackLock.
    AudioSampleCut cuts[kLayoutCount];
    uint32_t layout = kLayoutPattern;

    // Fixed at construction.
    bool singlePacket = true;
    uint32_t blockHeight = 1;      // h in every walk; 1 without a header
    uint32_t frameDurationMs = 0;  // spacing of equal timestamps; 0 without a header
};

}  // namespace zurealread
