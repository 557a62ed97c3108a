#pragma once

// Shared by the audio track tests: a fixture with a memory file of
// distinct bytes, a test reader over it, feeding as the scanner does it,
// and fetches that check the sample header and return the payload.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "support/test_reader.h"
#include "tracks/real_audio_track.h"

namespace zutest {

// Bytes that differ from their neighbours, so that a payload read from the
// wrong place or out of order shows.
inline std::vector<uint8_t> DistinctBytes(size_t n) {
    std::vector<uint8_t> out(n);
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

struct Fetched {
    uint32_t code = 0;
    SampleRecord record = {};
    AudioSampleHeader header = {};
    std::vector<uint8_t> payload;
};

// Asks for the size with a null buffer, then fetches into a buffer of that
// size (with a guard byte behind it), and checks the sample header.
template <typename Call>
Fetched FetchWith(Call call, SampleRecord request) {
    Fetched f;
    f.record = request;
    f.record.buffer = nullptr;
    f.code = call(&f.record);
    if (f.code != ERR_NONE) return f;
    EXPECT_EQ(1u, f.record.filled);
    std::vector<uint8_t> buffer(f.record.size + 1, 0xA5);
    SampleRecord full = request;
    full.buffer = buffer.data();
    f.code = call(&full);
    if (f.code != ERR_NONE) return f;
    EXPECT_EQ(f.record.size, full.size);
    EXPECT_EQ(0xA5, buffer.back()) << "written past the reported size";
    std::memcpy(&f.header, buffer.data(), sizeof f.header);
    EXPECT_EQ(static_cast<void*>(buffer.data() + sizeof(AudioSampleHeader)), f.header.payload);
    EXPECT_EQ(0xFFFFFFFFu, f.header.reserved);
    EXPECT_EQ(full.size - sizeof(AudioSampleHeader), f.header.payloadLength);
    f.payload.assign(buffer.begin() + sizeof(AudioSampleHeader), buffer.end() - 1);
    f.record = full;
    f.record.buffer = nullptr;
    return f;
}

class AudioTrackFixture : public ::testing::Test {
protected:
    static constexpr size_t kFileBytes = 1 << 20;

    MemoryFile file{DistinctBytes(kFileBytes)};
    TestReader reader{file};
    std::unique_ptr<zurealread::RealAudioTrack> track;

    void MakeTrack(const Bytes& data) {
        track = std::make_unique<zurealread::RealAudioTrack>(
            1, 600000, data.data(), static_cast<uint32_t>(data.size()), &reader);
        reader.Seat(track.get());
        ASSERT_NE(nullptr, track->Header());
    }
    // Single-packet mode: h = 1, F = 60, 600 000 bytes per minute (6 ms a frame).
    void MakeSinglePacketTrack() { MakeTrack(Ra5TypeSpecific(CookParams(1))); }
    // Interleaved: h = 6 (unless given), F = 60, s = 30, the generated pattern.
    void MakeInterleavedTrack(uint16_t height = 6) { MakeTrack(Ra5TypeSpecific(CookParams(height))); }

    // As the scanner does it: the packet, then lastTimestamp.
    void Feed(uint32_t ts, uint32_t offset, uint32_t size, uint8_t flags = 0x80) {
        track->AddPacket(ts, offset, size, flags);
        track->lastTimestamp.store(ts);
    }

    Fetched ByIndex(uint32_t index) {
        SampleRecord r = {};
        r.index = index;
        return FetchWith([this](SampleRecord* s) { return track->GetSampleByIndex(s); }, r);
    }
    Fetched ByTime(uint32_t ms) {
        SampleRecord r = {};
        r.timestamp = ms;
        return FetchWith([this](SampleRecord* s) { return track->GetSampleByTime(s); }, r);
    }
    uint32_t SizeByIndex(uint32_t index) {
        SampleRecord r = {nullptr, 0, 0, 0, index};
        return track->GetSampleByIndex(&r);
    }

    std::vector<uint8_t> FileBytes(uint32_t offset, uint32_t n) const {
        const std::vector<uint8_t>& b = file.Bytes();
        return std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + n);
    }
};

}  // namespace zutest
