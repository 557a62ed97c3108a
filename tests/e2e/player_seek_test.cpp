// Seeking as a player does it, through the exported functions only: seek,
// then read video from index 0 on one thread and audio from index 0 on
// another. Files longer than the five-minute queue span, with and without
// an index, with one scanner for both tracks and with one per track. After
// every seek the first video sample must be the key frame at or before the
// target, the first audio sample the one that plays at that frame's time,
// and everything after them the samples of a sequential read, byte for
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/file_recipe.h"
#include "support/session.h"

namespace {

using zutest::ExpectedSample;
using zutest::BuiltFile;
using zutest::OpenFile;
using zutest::FileRecipe;

// Where a scan of the whole file lands for a target: the last key frame at
// or before it, else the first key frame.
size_t LandingFrame(const std::vector<ExpectedSample>& video, uint32_t targetMs) {
    size_t landing = video.size();
    for (size_t i = 0; i < video.size() && video[i].timestampMs <= targetMs; ++i) {
        if (video[i].key) landing = i;
    }
    if (landing == video.size()) {
        for (size_t i = 0; i < video.size(); ++i) {
            if (video[i].key) return i;
        }
    }
    return landing;
}

// The audio sample that plays at a time: the last one stamped no later.
size_t AudioAt(const std::vector<ExpectedSample>& audio, uint32_t timeMs) {
    size_t at = 0;
    for (size_t i = 0; i < audio.size() && audio[i].timestampMs <= timeMs; ++i) at = i;
    return at;
}

// Reads up to `count` samples from index 0 and compares each with the
// expected run from `first`; at the end of the track, the end must follow.
void ReadAndCompare(zuRealReadTrack* track, bool video, const std::vector<ExpectedSample>& want,
                    size_t first, size_t count) {
    const char* kind = video ? "video " : "audio ";
    const size_t n = std::min(count, want.size() - first);
    for (size_t i = 0; i < n; ++i) {
        const zutest::Sample s = zutest::FetchByIndex(track, video, static_cast<uint32_t>(i));
        ASSERT_EQ(ERR_NONE, s.code) << kind << i;
        const ExpectedSample& e = want[first + i];
        ASSERT_EQ(e.timestampMs, s.timestampMs) << kind << i;
        ASSERT_EQ(e.bytes, s.bytes) << kind << i;
        if (video) {
            ASSERT_EQ(e.key, s.key) << i;
        }
    }
    if (first + n == want.size()) {
        EXPECT_EQ(ERR_END_OF_STREAM, zutest::FetchByIndex(track, video, static_cast<uint32_t>(n)).code) << kind;
    }
}

struct Arrangement {
    const char* name;
    zutest::Layout layout;
    bool index;
};

class PlayerSeek : public testing::TestWithParam<Arrangement> {};

TEST_P(PlayerSeek, LandsOnTheKeyFrameAndLosesNothingAfterIt) {
    FileRecipe plan;
    plan.durationMs = 8 * 60000;
    plan.frameBytes = 40;
    plan.layout = GetParam().layout;
    plan.index = GetParam().index;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes);
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_NE(nullptr, f.video);
    ASSERT_NE(nullptr, f.audio);

    struct Target {
        uint32_t ms;
        size_t read;  // video samples to read after the seek (twice as many audio)
    };
    const Target targets[] = {
        {400000, 400},      // forward, far past what the open queued
        {100000, 400},      // backward, into ground already scanned
        {123457, 400},      // off the key-frame grid
        {0, 1u << 30},      // to the start, then the whole file on both threads
        {479990, 400},      // the last key frame lies before the target
        {2000000, 400},     // past the end
        {123457, 400},      // the same place again
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.ms);
        ASSERT_EQ(ERR_NONE, f.Seek(t.ms));
        const size_t frame = LandingFrame(m.video, t.ms);
        ASSERT_LT(frame, m.video.size());
        const size_t unit = AudioAt(m.audio, m.video[frame].timestampMs);

        // What a player asks before it reads: the key frame at or before
        // sample 0 is sample 0 itself, the next one lies a key interval on,
        // and by time the first frame at or after the target.
        EXPECT_EQ(0, zuRealReadTrackGetNextKeyFrame(f.file, f.video, 0, -1));
        if (frame + plan.keyEveryFrames < m.video.size()) {
            EXPECT_EQ(int32_t(plan.keyEveryFrames), zuRealReadTrackGetNextKeyFrame(f.file, f.video, 0, 1));
        }
        SampleRecord byTime{};
        byTime.timestamp = t.ms;
        uint32_t code = ERR_RETRY;
        for (int i = 0; i < zutest::kRetryLimit && code == ERR_RETRY; ++i) {
            code = zuRealReadTrackGetSampleByTime(f.file, f.video, &byTime);
            if (code == ERR_RETRY) zutest::Pause();
        }
        const auto at = std::find_if(m.video.begin(), m.video.end(),
                                     [&](const ExpectedSample& e) { return e.timestampMs >= t.ms; });
        if (at == m.video.end()) {
            EXPECT_EQ(ERR_FAILED, code);
        } else {
            ASSERT_EQ(ERR_NONE, code);
            EXPECT_EQ(size_t(at - m.video.begin()) - frame, byTime.index);
        }

        std::thread videoReader([&] { ReadAndCompare(f.video, true, m.video, frame, t.read); });
        std::thread audioReader([&] { ReadAndCompare(f.audio, false, m.audio, unit, 2 * t.read); });
        videoReader.join();
        audioReader.join();
        if (HasFailure()) return;
    }
}

// Audio whose packets are all stamped alike (one writer stamps RealAudio
// 14.4 so, with no frame duration to space them): no timestamp says which
// sample plays at the landing, so after a seek the audio begins where it
// lies next to the landing key frame in the file (the packet written just
// before it), not at the last packet; a seek to 0 loses nothing.
TEST(PlayerSeekOddAudio, AudioStampedAlikeBeginsNextToTheKeyFrame) {
    zutest::Ra4Params ra;
    ra.frameSize = 0;  // no frame duration
    ra.codedFrameSize = 20;
    ra.fourCC = "lpcJ";
    zutest::RmWriter w;
    w.FileHeader().Prop(zutest::PropWithDuration(10000));
    w.Mdpr(zutest::MdprOf(zutest::kAudioStream, zutest::kMimeRealAudio, zutest::Ra4TypeSpecific(ra), 10000));
    w.Mdpr(zutest::MdprOf(zutest::kVideoStream, zutest::kMimeRealVideo, zutest::RvTypeSpecific(), 10000));
    w.BeginData();
    std::vector<zutest::Bytes> audio;
    for (uint32_t i = 0; i < 250; ++i) {
        audio.push_back(zutest::Pattern(20, static_cast<uint8_t>(i)));
        w.Packet(zutest::PacketOf(zutest::kAudioStream, 0, 0x02), audio.back());
        w.Packet(zutest::PacketOf(zutest::kVideoStream, i * 40, i % 50 == 0 ? 0x02 : 0),
                 zutest::VideoWholeFrame(zutest::Pattern(60, static_cast<uint8_t>(i))));
    }
    w.EndData();
    OpenFile f(w.Build());
    ASSERT_EQ(ERR_NONE, f.code);
    // The key frame of 4000 ms is video packet 100, written just after
    // audio packet 100; the key frame of 0 ms is the first video packet.
    for (const auto& seek : {std::pair<uint32_t, uint32_t>{5000, 100}, {0, 0}, {2040, 50}}) {
        SCOPED_TRACE(seek.first);
        ASSERT_EQ(ERR_NONE, f.Seek(seek.first));
        EXPECT_EQ(seek.second * 40, zutest::FetchByIndex(f.video, true, 0).timestampMs);
        const std::vector<zutest::Sample> got = zutest::FetchAll(f.audio, false);
        ASSERT_EQ(audio.size() - seek.second, got.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(audio[seek.second + i], got[i].bytes) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerSeek,
    testing::Values(Arrangement{"OneScannerWithIndex", zutest::Layout::OneDataChunk, true},
                    Arrangement{"OneScannerWithoutIndex", zutest::Layout::OneDataChunk, false},
                    Arrangement{"TwoScannersWithIndex", zutest::Layout::TwoDataChunks, true},
                    Arrangement{"TwoScannersWithoutIndex", zutest::Layout::TwoDataChunks, false}),
    [](const testing::TestParamInfo<Arrangement>& info) { return std::string(info.param.name); });

}  // namespace
