// The queue throttle on long files: a queue never spans much more than
// five minutes past what the caller reads, nothing is lost or repeated on
// the way, and a caller that keeps up never waits out a whole throttle pass.
#include <gtest/gtest.h>

#include <thread>

#include "container/data_scanner.h"
#include "support/file_recipe.h"
#include "support/session.h"
#include "reader/real_file_reader.h"

namespace {

using zutest::BuiltFile;
using zutest::FileRecipe;
using zurealread::DataScanner;
using zurealread::RealFileReader;

// A full reader opened directly, so that the test can look at its scanner.
class ObservedReader : public RealFileReader {
public:
    const DataScanner* Scanner(int i) const { return scanners[i].get(); }
    zuRealReadTrack* Track(bool video) const {
        return reinterpret_cast<zuRealReadTrack*>(FindTrackByKind(video));
    }
};

FileRecipe LongPlan(uint32_t minutes) {
    FileRecipe plan;
    plan.durationMs = minutes * 60000;
    plan.frameBytes = 40;
    plan.index = false;
    return plan;
}

// Reads every sample of one track in order. Every `pauseEvery` samples it
// sleeps a little; every 100 samples it checks how far the queue reaches
// past the sample just read.
void Consume(zuRealReadTrack* track, bool video, const std::vector<zutest::ExpectedSample>& want,
             int pauseEvery, uint32_t* widestSpanMs) {
    for (uint32_t i = 0; i < want.size(); ++i) {
        const zutest::Sample s = zutest::FetchByIndex(track, video, i);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        ASSERT_EQ(want[i].timestampMs, s.timestampMs) << i;
        ASSERT_EQ(want[i].bytes, s.bytes) << i;
        if (widestSpanMs != nullptr && i % 100 == 0) {
            const uint32_t tail = zutest::TailTimestamp(track);
            if (tail > s.timestampMs && tail - s.timestampMs > *widestSpanMs) {
                *widestSpanMs = tail - s.timestampMs;
            }
        }
        if (pauseEvery > 0 && i % pauseEvery == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    EXPECT_EQ(ERR_END_OF_STREAM, zutest::FetchByIndex(track, video, static_cast<uint32_t>(want.size())).code);
}

// Waits (within the retry limit) until the track's queue spans nearly its
// five minutes: with nothing consumed, the scanner then waits in the
// throttle.
void WaitUntilFull(zuRealReadTrack* track) {
    for (int i = 0; i < zutest::kRetryLimit && zutest::TailTimestamp(track) < zurealread::kQueueSpanMs - 1000; ++i) {
        zutest::Pause();
    }
}

// A caller slower than the scanner, on a file of twelve minutes: each queue
// stays within its five minutes (plus the entry that found it full), every
// sample arrives once and in order, and what was read has been given back.
TEST(Throttle, BoundsTheQueueOfASlowConsumer) {
    const BuiltFile m = zutest::BuildFile(LongPlan(12));
    zutest::OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    // Nothing is consumed yet: the scanner fills five minutes and waits.
    WaitUntilFull(f.video);
    uint32_t videoSpan = 0, audioSpan = 0;
    std::thread audio([&] { Consume(f.audio, false, m.audio, 400, &audioSpan); });
    Consume(f.video, true, m.video, 200, &videoSpan);
    audio.join();
    EXPECT_GE(videoSpan, zurealread::kQueueSpanMs - 1000);  // it was full
    EXPECT_LE(videoSpan, zurealread::kQueueSpanMs + zutest::kFrameMs);
    EXPECT_LE(audioSpan, zurealread::kQueueSpanMs + 2 * zutest::kUnitMs);
    // The first samples are no longer held.
    SampleRecord r{};
    r.index = 0;
    EXPECT_EQ(ERR_FAILED, zuRealReadTrackGetSampleByIndex(f.file, f.video, &r));
    EXPECT_EQ(ERR_FAILED, zuRealReadTrackGetSampleByIndex(f.file, f.audio, &r));
}

// A caller that reads faster than real time crosses the five-minute mark
// again and again; the scanner goes on as soon as entries are consumed, so
// no pass of the throttle runs its whole 100 ms. A blind sleep would cost
// one such pass every time the queue fills.
TEST(Throttle, AFastConsumerDoesNotWaitOutThePasses) {
    const uint32_t minutes = 21;  // four times past the five-minute mark
    const BuiltFile m = zutest::BuildFile(LongPlan(minutes));
    zutest::MemoryFile file(m.bytes);
    ObservedReader reader;
    ASSERT_EQ(ERR_NONE, reader.Open(file.Name(), zutest::MemoryFile::Operations()));
    std::thread audio([&] { Consume(reader.Track(false), false, m.audio, 0, nullptr); });
    Consume(reader.Track(true), true, m.video, 0, nullptr);
    audio.join();
    EXPECT_LE(reader.Scanner(0)->Throttle().FullThrottleWaits(), 1u);
}

// A player that stops reading a track disables it, often well after the
// open: by then the scanner may be waiting in that track's full queue for
// a caller that will never consume it. Disabling must free the scanner, so
// that the other track is read to its end. (Audio goes first on a tie of
// timestamps, so the audio queue is the one the scanner finds full.)
TEST(Throttle, DisablingATrackWhoseQueueIsFullLetsTheOtherReadOn) {
    const BuiltFile m = zutest::BuildFile(LongPlan(8));
    zutest::OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    WaitUntilFull(f.audio);
    ASSERT_GE(zutest::TailTimestamp(f.audio), zurealread::kQueueSpanMs - 1000) << "the queue never filled";
    ASSERT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_DISABLE_TRACK, 1));
    Consume(f.video, true, m.video, 0, nullptr);
}

}  // namespace
