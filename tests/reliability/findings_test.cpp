// Faults the fuzzers found, each pinned by a small deterministic test of its
// own beside the saved input in tests/regressions/ (whose replay may depend
// on thread timing).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "support/test_reader.h"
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

}  // namespace
