// Faults the fuzzers found, each pinned by a small deterministic test of its
// own beside the saved input in tests/regressions/ (whose replay may depend
// on thread timing).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "support/test_reader.h"
#include "tracks/real_audio_track.h"
#include "tracks/real_video_track.h"

namespace {

using namespace zutest;

// Found by the scan target (tests/regressions/scan/key-frame-before-base):
// once the throttle had given frames back, a backward key-frame look-up
// for an index below the oldest frame held answered that oldest frame's
// index, a frame after the index asked for. Nothing at or before it is
// held any more: the answer is -1.
TEST(Findings, BackwardKeyFrameBelowTheGivenBackFramesIsNone) {
    MemoryFile file(std::vector<uint8_t>(20000, 0x5A));
    TestReader reader(file);
    ASSERT_TRUE(reader.opened);
    const Bytes typeSpecific = RvTypeSpecific();
    zurealread::RealVideoTrack track(1, 500000, typeSpecific.data(),
                                     static_cast<uint32_t>(typeSpecific.size()), &reader);
    reader.Seat(&track);
    auto frame = [&](uint32_t ts, uint8_t flags, uint32_t offset) {
        track.AddFragment(ts, flags, 1, offset, 50);
        track.lastTimestamp.store(ts);
    };
    for (uint32_t i = 0; i < 10; ++i) frame(i * 1000, i % 5 == 0 ? 0x80 : 0, i * 100);
    // Frame 5 delivered: frames 0 to 4 may be given back.
    std::vector<uint8_t> buffer(4096);
    SampleRecord fetch{buffer.data(), 0, 0, 0, 5};
    ASSERT_EQ(ERR_NONE, track.GetSampleByIndex(&fetch));
    // A frame more than 300 s after the head makes the scanner wait once,
    // which gives back frames 0 to 4.
    reader.waitAnswer = true;
    reader.onWait = [&] { reader.waitAnswer = reader.waits.load() <= 1; };
    frame(400000, 0, 5000);
    track.FinishScan(true);
    SampleRecord old{nullptr, 0, 0, 0, 0};
    ASSERT_EQ(ERR_FAILED, track.GetSampleByIndex(&old)) << "frame 0 was given back";

    for (uint32_t index : {0u, 2u, 4u}) {
        EXPECT_EQ(-1, track.NextKeyFrame(index, -1)) << index;
        EXPECT_EQ(5, track.NextKeyFrame(index, 1)) << index;
    }
    EXPECT_EQ(5, track.NextKeyFrame(5, -1));
    EXPECT_EQ(5, track.NextKeyFrame(9, -1));
}

// Found while reading what the preview fuzz target's frames held: on a
// 64-bit host the audio sample header and the audio codec header have
// padding, and the track copied them from the stack whole, so a few stack
// bytes (pointer fragments) reached the caller's buffer. The padding now
// holds zeros (or whatever the caller had there).

// The byte ranges of `size` bytes that no field covers.
std::vector<size_t> Padding(size_t size, const std::vector<std::pair<size_t, size_t>>& fields) {
    std::vector<bool> covered(size, false);
    for (const auto& f : fields) {
        for (size_t i = f.first; i < f.first + f.second; ++i) covered[i] = true;
    }
    std::vector<size_t> out;
    for (size_t i = 0; i < size; ++i) {
        if (!covered[i]) out.push_back(i);
    }
    return out;
}

// Leaves a recognisable pattern in the stack below the caller's frame.
__attribute__((noinline)) void DirtyStack() {
    volatile uint8_t junk[8192];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xEE;
}

bool PaddingClean(const uint8_t* bytes, const std::vector<size_t>& padding) {
    for (size_t i : padding) {
        if (bytes[i] != 0 && bytes[i] != 0xA5) return false;  // zeros, or the caller's own bytes
    }
    return true;
}

#define FIELD(T, f) std::make_pair(offsetof(T, f), sizeof(T::f))

TEST(Findings, AudioHeadersCarryNoStackBytesInTheirPadding) {
    const std::vector<size_t> samplePadding =
        Padding(sizeof(AudioSampleHeader),
                {FIELD(AudioSampleHeader, payload), FIELD(AudioSampleHeader, payloadLength),
                 FIELD(AudioSampleHeader, timestamp), FIELD(AudioSampleHeader, reserved)});
    const std::vector<size_t> codecPadding = Padding(
        sizeof(AudioCodecHeader),
        {FIELD(AudioCodecHeader, format), FIELD(AudioCodecHeader, codecFourCC),
         FIELD(AudioCodecHeader, reserved0), FIELD(AudioCodecHeader, reserved1),
         FIELD(AudioCodecHeader, sampleRate), FIELD(AudioCodecHeader, actualSampleRate),
         FIELD(AudioCodecHeader, bitsPerSample), FIELD(AudioCodecHeader, channels),
         FIELD(AudioCodecHeader, formatValue), FIELD(AudioCodecHeader, codecFlavor),
         FIELD(AudioCodecHeader, subPacketSize), FIELD(AudioCodecHeader, codedFrameSize),
         FIELD(AudioCodecHeader, codecDataLength), FIELD(AudioCodecHeader, codecData)});
    if (samplePadding.empty() && codecPadding.empty()) {
        GTEST_SKIP() << "the records have no padding on this target";
    }
    MemoryFile file(std::vector<uint8_t>(4096, 0x5A));
    TestReader reader(file);
    ASSERT_TRUE(reader.opened);
    Ra5Params p;  // single-packet mode
    p.codecData = {1, 2, 3};
    const Bytes typeSpecific = Ra5TypeSpecific(p);
    zurealread::RealAudioTrack track(0, 1000, typeSpecific.data(),
                                     static_cast<uint32_t>(typeSpecific.size()), &reader);
    for (uint32_t i = 0; i < 4; ++i) track.AddPacket(i * 100, 100 + i * 50, 40, 0x80);
    track.FinishScan(true);

    for (uint32_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> buffer(sizeof(AudioSampleHeader) + 40, 0xA5);
        SampleRecord fetch{buffer.data(), 0, 0, 0, i};
        DirtyStack();
        ASSERT_EQ(ERR_NONE, track.GetSampleByIndex(&fetch));
        EXPECT_TRUE(PaddingClean(buffer.data(), samplePadding)) << "sample " << i;
    }
    std::vector<uint8_t> codec(sizeof(AudioCodecHeader) + 3, 0xA5);
    CodecHeaderRequest request{codec.data(), 0};
    DirtyStack();
    ASSERT_EQ(ERR_NONE, track.GetParameter(PARAM_CODEC_HEADER, &request));
    EXPECT_TRUE(PaddingClean(codec.data(), codecPadding));
}

}  // namespace
