// A file still being written, read through the full open while its host's
// size grows: the scan follows it to its final end, ends only once it has
// stopped growing, and a DATA size that merely runs past the end of the
// file (a finished file) is not waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/file_recipe.h"
#include "support/session.h"

namespace {

using zutest::BuiltFile;
using zutest::CallKind;
using zutest::FileRecipe;

BuiltFile Recording(bool sizeUnwritten) {
    FileRecipe plan;
    plan.durationMs = 8000;
    plan.sizesUnknown = sizeUnwritten;
    plan.index = false;
    return zutest::BuildFile(plan);
}

zuRealReadTrack* Track(zuRealReadFile* file, bool video) {
    for (int32_t i = 0; i < 2; ++i) {
        zuRealReadTrack* track = nullptr;
        TrackInfoRecord info{};
        if (zuRealReadTrackOpen(&track, file, i) == ERR_NONE && zuRealReadTrackInfo(file, track, &info) == ERR_NONE &&
            (info.trackType == ZUREALREAD_TRACK_VIDEO) == video) {
            return track;
        }
    }
    ADD_FAILURE() << "no " << (video ? "video" : "audio") << " track";
    return nullptr;
}

// The recorder's side: the host's size goes from a quarter of the file to
// all of it in ten steps, one every 50 ms, while the test reads.
class Recorder {
public:
    Recorder(zutest::MemoryFile& file, uint32_t from, uint32_t to) : memory(file) {
        memory.SetReportedSize(from);
        thread = std::thread([this, from, to] {
            for (uint32_t step = 1; step <= 10; ++step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                memory.SetReportedSize(from + (to - from) / 10 * step + (step == 10 ? (to - from) % 10 : 0));
            }
        });
    }
    ~Recorder() { thread.join(); }

private:
    zutest::MemoryFile& memory;
    std::thread thread;
};

// The recording grows from a quarter to the whole while both tracks are
// read: every sample of the final file comes out, then the end of the
// stream. Without the wait at the end the scan stops near the quarter (the
// reader is far faster than the recorder).
TEST(GrowingFile, IsFollowedToItsFinalEnd) {
    const BuiltFile m = Recording(true);
    const auto whole = static_cast<uint32_t>(m.bytes.size());
    zutest::MemoryFile memory(m.bytes);
    const uint32_t quarter = m.dataOffset + (whole - m.dataOffset) / 4;
    {
        Recorder recorder(memory, quarter, whole);
        zuRealReadFile* file = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpen(&file, memory.Name(), zutest::MemoryFile::Operations()));
        zutest::ExpectSamples(m.video, 0, zutest::FetchAll(Track(file, true), true), true);
        zutest::ExpectSamples(m.audio, 0, zutest::FetchAll(Track(file, false), false), false);
        EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
    }
}

// A DATA size that runs past the end of the file, as a finished file's may
// (ffmpeg's claim 10 bytes more than they hold), or as one cut short: the
// scan asks the host once whether the file grew, and ends with what lies
// before the end; no wait, so the size is asked no more than that.
TEST(GrowingFile, ASizePastTheEndIsAskedOnceAndNotWaitedFor) {
    const BuiltFile m = Recording(false);
    const auto whole = static_cast<uint32_t>(m.bytes.size());
    zutest::MemoryFile memory(m.bytes);
    memory.SetReportedSize(m.dataOffset + (whole - m.dataOffset) / 2);
    zuRealReadFile* file = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpen(&file, memory.Name(), zutest::MemoryFile::Operations()));
    const std::vector<zutest::Sample> got = zutest::FetchAll(Track(file, true), true);
    EXPECT_GT(got.size(), m.video.size() / 3);
    EXPECT_LT(got.size(), m.video.size() * 2 / 3);
    // The open's own question and the scanner's one at the end.
    EXPECT_LE(memory.CountCalls(CallKind::Size), 2u);
    EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
}

// A close while the scan waits for the recording to grow ends the wait at
// once: the scanner asks for the size no more after the close has begun
// than the pass it was in (it would go on asking once a pass for the rest
// of the idle time if the stop did not reach it).
TEST(GrowingFile, ACloseEndsTheWaitForGrowthAtOnce) {
    const BuiltFile m = Recording(true);
    const auto whole = static_cast<uint32_t>(m.bytes.size());
    zutest::MemoryFile memory(m.bytes);
    memory.SetReportedSize(m.dataOffset + (whole - m.dataOffset) / 4);
    zuRealReadFile* file = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpen(&file, memory.Name(), zutest::MemoryFile::Operations()));
    // Two passes of the wait: the open's question, the first at the end,
    // then one a pass.
    for (int i = 0; i < 5000 && memory.CountCalls(CallKind::Size) < 4; ++i) zutest::Pause();
    ASSERT_GE(memory.CountCalls(CallKind::Size), 4u) << "the scan never waited for the file to grow";
    const size_t before = memory.CountCalls(CallKind::Size);
    EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
    EXPECT_LE(memory.CountCalls(CallKind::Size), before + 1);
}

}  // namespace
