// Seeking the whole file, end to end: with a time index, without one, far
// past the scan, past the end, and against a request made while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/file_recipe.h"
#include "support/gated_host.h"
#include "support/session.h"

namespace {

using zutest::BuiltFile;
using zutest::OpenFile;
using zutest::FileRecipe;

// The run of delivered samples starting at index 0 must be the expected
// samples from the one stamped like the first delivered.
void ExpectRunFromFirst(const std::vector<zutest::ExpectedSample>& want, const std::vector<zutest::Sample>& got,
                        bool video) {
    ASSERT_FALSE(got.empty());
    const zutest::ExpectedSample* first = zutest::FindExpected(want, got[0].timestampMs);
    ASSERT_NE(nullptr, first) << got[0].timestampMs;
    zutest::ExpectSamples(want, static_cast<size_t>(first - want.data()), got, video);
}

// With an index each scan restarts at the indexed packet at or before the
// target, and the seek returns once three seconds past the target are
// queued.
TEST(Seek, WithAnIndexRestartsAtTheIndexedPacket) {
    FileRecipe plan;
    plan.durationMs = 120000;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    struct Case {
        uint32_t target;
        uint32_t firstFrame;  // the key frame at or before the target
    };
    const Case cases[] = {{60000, 60000}, {61000, 60000}, {10000, 10000}, {0, 0}, {119990, 118000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(ERR_NONE, f.Seek(c.target));
        if (c.target + 3000 < plan.durationMs) {
            EXPECT_GE(zutest::TailTimestamp(f.video), c.target + 3000);
            EXPECT_GE(zutest::TailTimestamp(f.audio), c.target + 3000);
        }
        const std::vector<zutest::Sample> video = zutest::FetchAll(f.video, true);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(c.firstFrame, video[0].timestampMs);
        EXPECT_TRUE(video[0].key);
        ExpectRunFromFirst(m.video, video, true);
        // The audio packets after the video key packet follow it.
        const std::vector<zutest::Sample> audio = zutest::FetchAll(f.audio, false);
        ASSERT_FALSE(audio.empty());
        EXPECT_GE(audio[0].timestampMs, c.firstFrame);
        EXPECT_LE(audio[0].timestampMs, c.firstFrame + zutest::kFrameMs);
        ExpectRunFromFirst(m.audio, audio, false);
    }
}

// Two scanners, each through its own track's index.
TEST(Seek, EachScannerFollowsItsOwnIndex) {
    FileRecipe plan;
    plan.durationMs = 30000;
    plan.layout = zutest::Layout::TwoDataChunks;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_EQ(ERR_NONE, f.Seek(20500));
    const std::vector<zutest::Sample> video = zutest::FetchAll(f.video, true);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(20000u, video[0].timestampMs);
    ExpectRunFromFirst(m.video, video, true);
    const std::vector<zutest::Sample> audio = zutest::FetchAll(f.audio, false);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(20000u, audio[0].timestampMs);  // the audio index has an entry every second
    ExpectRunFromFirst(m.audio, audio, false);
}

// Without an index a scan that has ended starts again at its first packet,
// so a file scanned to its end can be sought again, to any time.
TEST(Seek, WithoutAnIndexAnEndedScanStartsAgain) {
    FileRecipe plan;
    plan.durationMs = 2000;  // the open waits for the end of the scan
    plan.index = false;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    for (uint32_t target : {0u, 1000u, 50000u, 0u}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(ERR_NONE, f.Seek(target));
        zutest::ExpectSamples(m.video, 0, zutest::FetchAll(f.video, true), true);
        zutest::ExpectSamples(m.audio, 0, zutest::FetchAll(f.audio, false), false);
    }
    // A negative position means the start.
    const int64_t before = -50000;
    ASSERT_EQ(ERR_NONE, zuRealReadFileSetParameter(f.file, PARAM_SEEK_POSITION,
                                                   reinterpret_cast<uintptr_t>(&before)));
    EXPECT_EQ(0u, zutest::FetchByIndex(f.video, true, 0).timestampMs);
}

// Without an index, wherever the scan stood: ahead of the target or behind
// it, or inside a frame that travels in several packets (the stop drops
// it). The scanner is held at a known place by a host that keeps asking to
// retry, and let go once the seek runs. Each stop point is another place in
// the file; one frame in two travels in several packets, so some stops fall
// inside a frame.
TEST(Seek, WithoutAnIndexWhereverTheScanStood) {
    FileRecipe plan;
    plan.durationMs = 60000;
    plan.frameBytes = 3000;
    plan.index = false;
    const BuiltFile m = zutest::BuildFile(plan);
    for (int stopAfter = 16; stopAfter < 24; ++stopAfter) {
        SCOPED_TRACE(stopAfter);
        zutest::GatedHost host;
        host.CloseGateAfter(stopAfter, true);
        OpenFile f(m.bytes, zuRealReadFileOpen, host.Operations());
        ASSERT_EQ(ERR_NONE, f.code);
        for (int i = 0; i < zutest::kRetryLimit && host.Blocked() == 0; ++i) zutest::Pause();
        ASSERT_GT(host.Blocked(), 0);
        ASSERT_LT(zutest::TailTimestamp(f.video), 40000u);  // held well before the target

        std::atomic<bool> seeking{false};
        const std::thread::id seekingThread = std::this_thread::get_id();
        std::thread opener([&] {
            while (host.BlockedOn(seekingThread) == 0) std::this_thread::yield();
            seeking = true;
            host.OpenGate();
        });
        ASSERT_EQ(ERR_NONE, f.Seek(45000));
        opener.join();
        ASSERT_TRUE(seeking);
        std::vector<zutest::Sample> video = zutest::FetchAll(f.video, true);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(44000u, video[0].timestampMs);  // the key frame before the target
        ExpectRunFromFirst(m.video, video, true);
        const std::vector<zutest::Sample> audio = zutest::FetchAll(f.audio, false);
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(44000u, audio[0].timestampMs);
        ExpectRunFromFirst(m.audio, audio, false);

        ASSERT_EQ(ERR_NONE, f.Seek(30000));  // before what the scan has read
        video = zutest::FetchAll(f.video, true);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(30000u, video[0].timestampMs);
        ExpectRunFromFirst(m.video, video, true);
    }
}

// A target far past the scan, without an index and with nothing consumed:
// the queue would span more than five minutes before it reached the target,
// so the entries before the target are given back instead of waiting for a
// consumer that waits for the target.
TEST(Seek, FarPastTheScanWithoutAnIndex) {
    FileRecipe plan;
    plan.durationMs = 12 * 60000;
    plan.frameBytes = 40;
    plan.index = false;
    plan.video = zutest::VideoForm::Whole;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    const uint32_t target = 11 * 60000;
    ASSERT_EQ(ERR_NONE, f.Seek(target));
    SampleRecord r{};
    r.timestamp = target;
    uint32_t code = ERR_RETRY;
    for (int i = 0; i < zutest::kRetryLimit && code == ERR_RETRY; ++i) {
        code = zuRealReadTrackGetSampleByTime(f.file, f.video, &r);
        if (code == ERR_RETRY) zutest::Pause();
    }
    ASSERT_EQ(ERR_NONE, code);
    const zutest::Sample s = zutest::FetchByIndex(f.video, true, r.index);
    EXPECT_EQ(target, s.timestampMs);
    EXPECT_EQ(zutest::FindExpected(m.video, target)->bytes, s.bytes);
}

// A request by index made while a seek runs waits for the seek and is
// served from the new queue. The seek is held in its wait for first data by
// a gate on the scanner's reads.
TEST(Seek, ARequestDuringASeekGetsTheNewQueue) {
    zutest::GatedHost host;
    FileRecipe plan;
    plan.durationMs = 20000;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes, zuRealReadFileOpen, host.Operations());
    ASSERT_EQ(ERR_NONE, f.code);
    // Let the first scan end, so that no scanner thread is inside a read
    // when the gate closes.
    SampleRecord probe{};
    probe.index = static_cast<uint32_t>(m.video.size());
    for (int i = 0; i < zutest::kRetryLimit &&
                    zuRealReadTrackGetSampleByIndex(f.file, f.video, &probe) == ERR_RETRY;
         ++i) {
        zutest::Pause();
    }
    host.CloseGate();
    std::atomic<uint32_t> seekCode{0};
    std::thread seeker([&] { seekCode = f.Seek(10000); });
    while (host.BlockedOn(seeker.get_id()) == 0) std::this_thread::yield();

    std::atomic<bool> answered{false};
    SampleRecord r{};
    uint32_t code = 0;
    std::thread request([&] {
        r.index = 0;
        code = zuRealReadTrackGetSampleByIndex(f.file, f.video, &r);
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered) << "answered while the seek ran";
    host.OpenGate();
    seeker.join();
    request.join();
    EXPECT_EQ(ERR_NONE, seekCode.load());
    EXPECT_EQ(ERR_NONE, code);
    EXPECT_EQ(10000u, r.timestamp);
}

// Past the end of the data: the seek returns when the scans reach the end,
// and the queues hold what follows the last indexed packet.
TEST(Seek, PastTheEnd) {
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "with an index" : "without an index");
        FileRecipe plan;
        plan.durationMs = 10000;
        plan.index = index;
        const BuiltFile m = zutest::BuildFile(plan);
        OpenFile f(m.bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        ASSERT_EQ(ERR_NONE, f.Seek(500000));
        const std::vector<zutest::Sample> video = zutest::FetchAll(f.video, true);
        ASSERT_FALSE(video.empty());
        if (index) {
            EXPECT_EQ(m.keyFrames.back().first, video[0].timestampMs);
        }
        ExpectRunFromFirst(m.video, video, true);
    }
}

}  // namespace

// Sample `index` of a track, asked as a player that waits for it does:
// ERR_RETRY answers are counted, one pause apart, up to `maxRetries`.
zutest::Sample SampleWithin(zuRealReadTrack* track, bool video, uint32_t index, int maxRetries, int* retries) {
    zutest::Sample s;
    for (*retries = 0;; ++*retries) {
        const zutest::FetchResult f = zutest::FetchSample(nullptr, track, video, index, &s, [](zutest::Step, uint32_t) {});
        s.code = f.code;
        if (f.code != ERR_RETRY || *retries >= maxRetries) return s;
        zutest::Pause();
    }
}

// The first sample at or after `ms` by time, as a player that plays on
// asks (a size query, then the fetch), retrying as SampleWithin does.
zutest::Sample SampleByTimeWithin(zuRealReadTrack* track, bool video, uint32_t ms, int maxRetries, int* retries) {
    zutest::Sample s;
    for (*retries = 0;; ++*retries) {
        SampleRecord query{nullptr, 0, ms, 0, 0};
        s.code = zuRealReadTrackGetSampleByTime(nullptr, track, &query);
        std::vector<uint8_t> buffer;
        if (s.code == ERR_NONE) {
            buffer.resize(video ? query.size & ~ZUREALREAD_KEY_FRAME_BIT : query.size);
            SampleRecord fetch{buffer.data(), 0, ms, 0, 0};
            s.code = zuRealReadTrackGetSampleByTime(nullptr, track, &fetch);
        }
        if (s.code == ERR_NONE) {
            zutest::ParseSample(video, buffer, &s);
            s.key = video && (query.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
        }
        if (s.code != ERR_RETRY || *retries >= maxRetries) return s;
        zutest::Pause();
    }
}

// The seek table: files whose interleave or damage made a seek return with
// a track that could not be read, each sought at a few targets. After every
// seek, sample 0 of each track comes within a bounded number of retries,
// whichever track is asked first and with the other not read at all, by
// index and by time (the first sample at or after 0, which a by-time
// request answers only once a later one is queued): video
// sample 0 is the last key frame at or before the target (the last of the
// file past its end), audio sample 0 the one that plays at that frame.
// The files: audio written 10 s, 60 s and six minutes ahead of the video
// (the last as a file joined by copying writes it: its audio queue spans
// more than the five minutes a queue may span before the landing key frame
// is queued), an audio packet stamped 400 s late, and 200 KB zeroed just
// after a target.
TEST(Seek, SampleZeroOfEachTrackComesWhateverTheInterleave) {
    struct FileCase {
        const char* name;
        uint32_t durationMs;
        uint32_t audioLeadMs;
        bool index;
        std::function<void(zutest::Bytes&, const BuiltFile&)> damage;
        std::vector<uint32_t> targets;
    };
    const uint32_t kPastTheEnd = 4000000;
    const uint32_t kAtTwoToThe32 = 0xFFFFFFFF;  // what 2^32 ms and beyond come to
    const auto none = [](zutest::Bytes&, const BuiltFile&) {};
    const std::vector<FileCase> files = {
        {"audio 10 s ahead", 240000, 10000, false, none, {120000, 235000, 239500, kPastTheEnd, kAtTwoToThe32}},
        {"audio 60 s ahead", 240000, 60000, true, none, {30000, 200000, 238000, kPastTheEnd}},
        {"audio 60 s ahead, no index", 240000, 60000, false, none, {30000, 200000, 238000, kPastTheEnd}},
        {"audio six minutes ahead", 480000, 360000, false, none, {5000, 240000, 470000, kPastTheEnd}},
        {"an audio packet stamped 400 s late", 120000, 0, false,
         [](zutest::Bytes& b, const BuiltFile& m) {
             // The timestamp lies 6 bytes into either version's header.
             const uint32_t at = zutest::AudioPacketAt(m, 30100);
             const uint32_t ts = 30120 + 400000;
             for (int k = 0; k < 4; ++k) b[at + 6 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
         },
         {25000, 31000, 60000}},
        {"200 KB zeroed just after the key frame at 60 s", 180000, 0, false,
         [](zutest::Bytes& b, const BuiltFile& m) {
             uint32_t at = 0;
             for (const auto& k : m.keyFrames) {
                 if (k.first == 60000) at = k.second + 2000;
             }
             ASSERT_NE(0u, at);
             std::fill(b.begin() + at, b.begin() + at + 200000, 0);
         },
         {60000, 60025, 150000}},
    };
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.name);
        FileRecipe plan;
        plan.durationMs = c.durationMs;
        plan.audioLeadMs = c.audioLeadMs;
        plan.index = c.index;
        const BuiltFile m = zutest::BuildFile(plan);
        zutest::Bytes bytes = m.bytes;
        c.damage(bytes, m);
        OpenFile f(bytes);
        ASSERT_EQ(ERR_NONE, f.code);
        // The open first (as a seek to 0, read by time), then the seeks.
        std::vector<uint32_t> targets = {0};
        targets.insert(targets.end(), c.targets.begin(), c.targets.end());
        for (size_t t = 0; t < targets.size(); ++t) {
            const uint32_t target = targets[t];
            for (const int order : {2, 0, 1}) {
                const bool videoFirst = order != 1;
                const bool byTime = order == 2;
                if (t == 0 && !byTime) continue;
                SCOPED_TRACE(std::to_string(target) + (videoFirst ? " ms, video first" : " ms, audio first") +
                             (byTime ? ", by time" : "") + (t == 0 ? ", after the open" : ""));
                const int64_t position = target == kAtTwoToThe32 ? (int64_t(1) << 32) * 10000 + 70000
                                                                 : int64_t(target) * 10000;
                if (t > 0) {
                    ASSERT_EQ(ERR_NONE, zuRealReadFileSetParameter(f.file, PARAM_SEEK_POSITION,
                                                                   reinterpret_cast<uintptr_t>(&position)));
                }
                // The key frame at or before the target, and the audio
                // sample that plays at it.
                uint32_t landing = 0;
                for (const auto& k : m.keyFrames) {
                    if (k.first <= target) landing = k.first;
                }
                const zutest::ExpectedSample* audioAt = nullptr;
                for (const zutest::ExpectedSample& e : m.audio) {
                    if (e.timestampMs <= landing) audioAt = &e;
                }
                ASSERT_NE(nullptr, audioAt);
                zutest::Sample got[2];
                for (const bool video : {videoFirst, !videoFirst}) {
                    int retries = 0;
                    zuRealReadTrack* track = video ? f.video : f.audio;
                    got[video] = byTime ? SampleByTimeWithin(track, video, 0, 2000, &retries)
                                        : SampleWithin(track, video, 0, 2000, &retries);
                    ASSERT_EQ(ERR_NONE, got[video].code) << (video ? "video" : "audio") << " sample 0, after "
                                                         << retries << " retries";
                }
                EXPECT_EQ(landing, got[1].timestampMs);
                EXPECT_TRUE(got[1].key);
                EXPECT_EQ(zutest::FindExpected(m.video, landing)->bytes, got[1].bytes);
                EXPECT_EQ(audioAt->timestampMs, got[0].timestampMs);
                EXPECT_EQ(audioAt->bytes, got[0].bytes);
            }
        }
    }
}
