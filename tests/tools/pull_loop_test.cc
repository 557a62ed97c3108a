// The clients' one pull (tools/common/pull_loop.h) over the real library:
// the earliest ready sample first, a wait only when no track has one ready,
// and nothing it found before a seek taken for a sample after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/pull_loop.h"
#include "support/file_recipe.h"
#include "support/gated_host.h"
#include "support/session.h"

namespace {

using zurealread_client::PullBy;
using zurealread_client::Pulled;
using zurealread_client::PullLoop;
using zutest::BuiltFile;
using zutest::FileRecipe;

// One delivered sample: which track (0 video, 1 audio), its index, time.
struct Got {
    int slot;
    uint32_t index;
    uint32_t ms;
    bool operator==(const Got& o) const { return slot == o.slot && index == o.index && ms == o.ms; }
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << (g.slot == 0 ? "video" : "audio") << " " << g.index << " at " << g.ms;
}

// Video in slot 0, audio in slot 1.
PullLoop VideoAndAudio(const zutest::OpenFile& f, PullBy by) {
    PullLoop loop(f.file, by);
    loop.Add(f.video, true);
    loop.Add(f.audio, false);
    return loop;
}

// Pulls to the end; `wait` is the pull's wait. Fails the test on anything
// but samples and the end.
template <typename Wait>
std::vector<Got> PullAll(PullLoop* loop, Wait wait) {
    std::vector<Got> got;
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n < 100000; ++n) {
        SampleRecord r{};
        const Pulled p = loop->Next(&bytes, &r, wait);
        if (p.kind == Pulled::Kind::Ended) return got;
        EXPECT_EQ(Pulled::Kind::Sample, p.kind) << "after " << got.size() << " samples, code " << p.code;
        if (p.kind != Pulled::Kind::Sample) return got;
        got.push_back({p.slot, p.at, r.timestamp});
    }
    ADD_FAILURE() << "the pull did not end";
    return got;
}

// Every sample of a file the open has scanned to its end comes out once,
// the earlier time first (video first on a tie, its slot being lower).
TEST(PullLoop, TakesTheEarliestReadySampleFirst) {
    FileRecipe plan;
    plan.durationMs = 2000;  // within the first data the open waits for: all of it is queued
    const BuiltFile m = zutest::BuildFile(plan);
    zutest::OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    std::vector<Got> want;
    for (uint32_t i = 0; i < m.video.size(); ++i) want.push_back({0, i, m.video[i].timestampMs});
    for (uint32_t i = 0; i < m.audio.size(); ++i) want.push_back({1, i, m.audio[i].timestampMs});
    std::stable_sort(want.begin(), want.end(), [](const Got& a, const Got& b) {
        return a.ms != b.ms ? a.ms < b.ms : a.slot < b.slot;
    });
    PullLoop loop = VideoAndAudio(f, PullBy::Index);
    int waits = 0;
    const std::vector<Got> got = PullAll(&loop, [&waits] { return ++waits < zutest::kRetryLimit; });
    EXPECT_EQ(want, got);
    EXPECT_EQ(0, waits);
}

// With the scan held at a gate, every sample already queued on either
// track comes out before the pull waits once, whatever the times of the
// samples not scanned yet; the wait then lets the scan on, and the rest
// follows.
TEST(PullLoop, WaitsOnlyWhenNoTrackHasASampleReady) {
    zutest::GatedHost host;
    FileRecipe plan;
    plan.durationMs = 60000;
    plan.frameBytes = 3000;  // many stream windows: the gate meets the scan early
    const BuiltFile m = zutest::BuildFile(plan);
    host.CloseGateAfter(20, false);
    zutest::OpenFile f(m.bytes, zuRealReadFileOpen, host.Operations());
    ASSERT_EQ(ERR_NONE, f.code);
    for (int i = 0; i < zutest::kRetryLimit && host.Blocked() == 0; ++i) zutest::Pause();
    ASSERT_EQ(1, host.Blocked());
    // What is queued while the scan stands at the gate.
    size_t ready = 0;
    for (zuRealReadTrack* t : {f.video, f.audio}) {
        for (uint32_t i = 0;; ++i, ++ready) {
            SampleRecord r{nullptr, 0, 0, 0, i};
            const uint32_t code = zuRealReadTrackGetSampleByIndex(f.file, t, &r);
            if (code == ERR_RETRY) break;
            ASSERT_EQ(ERR_NONE, code);
        }
    }
    ASSERT_GT(ready, 0u);
    ASSERT_LT(ready, m.video.size() + m.audio.size());

    PullLoop loop = VideoAndAudio(f, PullBy::Index);
    std::vector<Got> got;
    size_t beforeWait = 0;
    bool waited = false;
    std::vector<uint8_t> bytes;
    for (int waits = 0; waits < zutest::kRetryLimit;) {
        SampleRecord r{};
        const Pulled p = loop.Next(&bytes, &r, [&] {
            if (!waited) {
                waited = true;
                beforeWait = got.size();
                host.OpenGate();
            }
            zurealread_client::PauseBeforeAsking();
            return ++waits < zutest::kRetryLimit;
        });
        if (p.kind == Pulled::Kind::Ended) break;
        ASSERT_EQ(Pulled::Kind::Sample, p.kind) << "code " << p.code;
        got.push_back({p.slot, p.at, r.timestamp});
    }
    EXPECT_TRUE(waited);
    EXPECT_EQ(ready, beforeWait);
    size_t videos = 0;
    for (const Got& g : got) videos += g.slot == 0 ? 1 : 0;
    EXPECT_EQ(m.video.size(), videos);
    EXPECT_EQ(m.audio.size(), got.size() - videos);
}

// A seek replaces the queues: after Restart the pull asks again, so each
// sample it delivers is the one its size query found (the same size), and
// the first video sample is the seek's landing key frame at index 0.
TEST(PullLoop, RestartForgetsWhatItFoundBeforeASeek) {
    FileRecipe plan;
    plan.durationMs = 20000;
    const BuiltFile m = zutest::BuildFile(plan);
    zutest::OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    PullLoop loop = VideoAndAudio(f, PullBy::Index);
    std::vector<uint8_t> bytes;
    auto wait = [] {
        zurealread_client::PauseBeforeAsking();
        return true;
    };
    // Up to an audio sample, so that the video's next size is known: what
    // the restart must forget.
    for (int i = 0; i < 30 || !loop[0].found; ++i) {
        SampleRecord r{};
        ASSERT_EQ(Pulled::Kind::Sample, loop.Next(&bytes, &r, wait).kind);
        ASSERT_LT(i, 1000);
    }
    constexpr uint32_t kTargetMs = 10100;
    ASSERT_EQ(ERR_NONE, f.Seek(kTargetMs));
    loop.Restart();
    uint32_t landingMs = 0;
    for (const auto& k : m.keyFrames) {
        if (k.first <= kTargetMs) landingMs = k.first;
    }
    ASSERT_GT(landingMs, 0u);
    bool video = false;
    for (int i = 0; i < 100 && !video; ++i) {
        SampleRecord r{};
        const Pulled p = loop.Next(&bytes, &r, wait);
        ASSERT_EQ(Pulled::Kind::Sample, p.kind);
        EXPECT_EQ(loop[p.slot].query.size, r.size) << "sample " << i << " after the seek";
        if (p.slot != 0) continue;
        video = true;
        EXPECT_EQ(0u, p.at);
        EXPECT_EQ(landingMs, r.timestamp);
        EXPECT_NE(0u, r.size & ZUREALREAD_KEY_FRAME_BIT);
    }
    EXPECT_TRUE(video) << "no video sample after the seek";
}

}  // namespace
