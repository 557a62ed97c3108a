// Two consumer threads (audio and video) and a seeking thread on one
// reader, then a close; repeated over both layouts, with and without an
// index. Every sample delivered must be one of the file's, byte for byte;
// the run must end (no thread left waiting on another) and stay clean under
// the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/file_recipe.h"
#include "support/session.h"

namespace {

using zutest::BuiltFile;
using zutest::FileRecipe;

// Large enough for every sample of these files, so that a sample that
// changes between a size query and the read (a seek ran in between) cannot
// overrun it: one call with this buffer replaces the pair.
constexpr size_t kSampleCapacity = 1 << 16;

struct Tally {
    std::atomic<int> delivered{0};
    std::atomic<int> wrong{0};
};

void ConsumeUntil(const std::atomic<bool>& stop, zuRealReadTrack* track, bool video,
                  const std::vector<zutest::ExpectedSample>& want, uint32_t seed, Tally* tally) {
    std::mt19937 random(seed);
    std::vector<uint8_t> buffer(kSampleCapacity);
    uint32_t index = 0;
    while (!stop.load()) {
        SampleRecord r{};
        r.buffer = buffer.data();
        uint32_t code;
        const uint32_t pick = random() % 16;
        if (pick == 0) {
            // Now and then by time, and a key-frame question on the way.
            r.timestamp = random() % (want.back().timestampMs + 1);
            code = zuRealReadTrackGetSampleByTime(nullptr, track, &r);
            if (code == ERR_NONE) index = r.index + 1;
            zuRealReadTrackGetNextKeyFrame(nullptr, track, index, random() % 2 ? 1 : -1);
        } else {
            r.index = index;
            code = zuRealReadTrackGetSampleByIndex(nullptr, track, &r);
            if (code == ERR_NONE) ++index;
        }
        if (code == ERR_NONE) {
            zutest::Sample s;
            zutest::ParseSample(video, buffer, &s);
            const zutest::ExpectedSample* e = zutest::FindExpected(want, s.timestampMs);
            if (e == nullptr || e->bytes != s.bytes) ++tally->wrong;
            ++tally->delivered;
        } else if (code == ERR_RETRY) {
            std::this_thread::yield();
        } else {
            // The end of the data, or an index no longer held after a seek
            // moved the queue: start again from the new queue's head.
            index = 0;
        }
    }
}

TEST(Stress, ConsumersAndASeekerOnOneReader) {
    struct Case {
        zutest::Layout layout;
        bool index;
    };
    const Case cases[] = {{zutest::Layout::OneDataChunk, true},
                          {zutest::Layout::OneDataChunk, false},
                          {zutest::Layout::TwoDataChunks, true},
                          {zutest::Layout::TwoDataChunks, false}};
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE("round " + std::to_string(round));
            FileRecipe plan;
            plan.durationMs = 40000;
            plan.layout = c.layout;
            plan.index = c.index;
            const BuiltFile m = zutest::BuildFile(plan);
            zutest::OpenFile f(m.bytes);
            ASSERT_EQ(ERR_NONE, f.code);
            std::atomic<bool> stop{false};
            Tally tally;
            std::thread video(
                [&] { ConsumeUntil(stop, f.video, true, m.video, 11u + round, &tally); });
            std::thread audio(
                [&] { ConsumeUntil(stop, f.audio, false, m.audio, 23u + round, &tally); });
            std::mt19937 random(static_cast<uint32_t>(round * 7 + c.index));
            for (int seek = 0; seek < 12; ++seek) {
                EXPECT_EQ(ERR_NONE, f.Seek(random() % (plan.durationMs + 5000)));
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
            }
            stop = true;
            video.join();
            audio.join();
            f.Close();
            EXPECT_EQ(0, tally.wrong.load());
            EXPECT_GT(tally.delivered.load(), 0);
            EXPECT_EQ(0, f.memory.OpenHandles());
        }
    }
}

}  // namespace
