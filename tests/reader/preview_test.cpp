// The preview reader, end to end: one track, frames read on the caller's
// thread in file order, the frame still being assembled at the end never
// delivered, and seeks that only reposition.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace {

using e2e::MediaFile;
using e2e::OpenFile;
using e2e::Plan;
using zutest::Bytes;
using zutest::Pattern;
using zutest::RmWriter;

// The next preview frame, with a buffer of `capacity` bytes (enough for
// every frame of these files), parsed.
e2e::Sample Next(const OpenFile& f, bool video, size_t capacity = 1 << 16) {
    std::vector<uint8_t> buffer(capacity);
    SampleRecord r{};
    r.buffer = buffer.data();
    e2e::Sample s;
    s.code = zuRealReadTrackGetNextFramePrvw(f.file, nullptr, &r);
    if (s.code == ERR_NONE) {
        e2e::ParseSample(video, buffer, &s);
        s.key = (r.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
        EXPECT_EQ(s.timestampMs, r.timestamp);
    }
    return s;
}

zutest::Bytes VideoOnly(const std::vector<uint32_t>& stamps) {
    RmWriter w;
    w.FileHeader().Mdpr(zutest::MdprOf(e2e::kVideoStream, zutest::kMimeRealVideo,
                                       zutest::RvTypeSpecific()));
    w.BeginData();
    for (size_t i = 0; i < stamps.size(); ++i) {
        w.Packet(zutest::PacketOf(e2e::kVideoStream, stamps[i], i == 0 ? 0x02 : 0),
                 zutest::VideoWholeFrame(Pattern(50 + i, static_cast<uint8_t>(i))));
    }
    w.EndData();
    return w.Build();
}

// A frame is complete only when the next one starts: of 25 frames the first
// 24 come out, and the 25th, still being assembled at the end of the data,
// never does.
TEST(Preview, TheLastFrameIsNeverDelivered) {
    std::vector<uint32_t> stamps;
    for (uint32_t i = 0; i < 25; ++i) stamps.push_back(i * 40);
    OpenFile f(VideoOnly(stamps), zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    for (uint32_t i = 0; i < 24; ++i) {
        const e2e::Sample s = Next(f, true);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        EXPECT_EQ(i * 40, s.timestampMs);
        EXPECT_EQ(Pattern(50 + i, static_cast<uint8_t>(i)), s.bytes);
    }
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, true).code);
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, true).code);
}

// Frames keep the timestamps the file gives them, even 1 ms apart (the full
// reader would spread them out).
TEST(Preview, FramesKeepTheirOwnTimestamps) {
    OpenFile f(VideoOnly({100, 101, 102, 220, 300}), zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    for (uint32_t ts : {100u, 101u, 102u, 220u}) EXPECT_EQ(ts, Next(f, true).timestampMs);
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, true).code);
}

// Every payload form, from a file with audio and video: only the video track
// is kept, and its frames come in file order with their bytes, also when one
// packet carries several.
TEST(Preview, KeepsTheVideoTrackAndDeliversInFileOrder) {
    Plan plan;
    plan.durationMs = 8000;
    const MediaFile m = e2e::BuildMedia(plan);
    OpenFile f(m.bytes, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    uint32_t count = 0;
    EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_TRACK_COUNT, &count));
    EXPECT_EQ(1u, count);
    EXPECT_NE(nullptr, f.video);
    EXPECT_EQ(nullptr, f.audio);
    zuRealReadTrack* second = nullptr;
    EXPECT_EQ(ERR_UNAVAILABLE, zuRealReadTrackOpen(&second, f.file, 1));
    for (size_t i = 0; i + 1 < m.video.size(); ++i) {
        const e2e::Sample s = Next(f, true);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        ASSERT_EQ(m.video[i].timestampMs, s.timestampMs) << i;
        ASSERT_EQ(m.video[i].bytes, s.bytes) << i;
        ASSERT_EQ(m.video[i].key, s.key) << i;
    }
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, true).code);
}

// A file with only an audio stream keeps it; every unit comes out.
TEST(Preview, AnAudioOnlyFileDeliversItsUnits) {
    Plan plan;
    plan.durationMs = 2000;
    plan.video = false;
    const MediaFile m = e2e::BuildMedia(plan);
    OpenFile f(m.bytes, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_NE(nullptr, f.audio);
    for (size_t i = 0; i < m.audio.size(); ++i) {
        const e2e::Sample s = Next(f, false);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        ASSERT_EQ(m.audio[i].timestampMs, s.timestampMs) << i;
        ASSERT_EQ(m.audio[i].bytes, s.bytes) << i;
    }
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, false).code);
}

TEST(Preview, RefusedOpensAndCalls) {
    RmWriter w;
    w.FileHeader().Prop().Data();
    OpenFile none(w.Build(), zuRealReadFileOpenPrvw);
    EXPECT_EQ(ERR_FAILED, none.code);
    EXPECT_EQ(0, none.memory.OpenHandles());

    // NextFrame belongs to preview readers only.
    Plan plan;
    plan.durationMs = 2000;
    OpenFile full(e2e::BuildMedia(plan).bytes);
    ASSERT_EQ(ERR_NONE, full.code);
    SampleRecord r{};
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetNextFramePrvw(full.file, full.video, &r));
    OpenFile preview(e2e::BuildMedia(plan).bytes, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, preview.code);
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetNextFramePrvw(preview.file, nullptr, nullptr));
}

// A size query skips the frame: the next call returns the following one.
TEST(Preview, ASizeQuerySkipsTheFrame) {
    OpenFile f(VideoOnly({0, 40, 80, 120}), zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    SampleRecord r{};
    ASSERT_EQ(ERR_NONE, zuRealReadTrackGetNextFramePrvw(f.file, nullptr, &r));
    EXPECT_EQ(0u, r.timestamp);
    EXPECT_GT(r.size & ~ZUREALREAD_KEY_FRAME_BIT, 50u);
    EXPECT_EQ(40u, Next(f, true).timestampMs);
}

// A queued frame whose bytes cannot be read is answered at once, and stays
// queued: after a failure or a retry, the next call delivers it.
TEST(Preview, AFrameThatCannotBeReadStaysQueued) {
    for (int32_t answer : {-1, CALLBACK_RETRY}) {
        SCOPED_TRACE(answer);
        e2e::GatedHost host;
        OpenFile f(VideoOnly({0, 40, 80, 120}), zuRealReadFileOpenPrvw, host.Operations());
        ASSERT_EQ(ERR_NONE, f.code);
        EXPECT_EQ(0u, Next(f, true).timestampMs);
        host.FailReaderReads(1, answer);
        EXPECT_EQ(answer == CALLBACK_RETRY ? ERR_RETRY : ERR_END_OF_STREAM, Next(f, true).code);
        const e2e::Sample s = Next(f, true);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(40u, s.timestampMs);
        EXPECT_EQ(Pattern(51, 1), s.bytes);
        EXPECT_EQ(80u, Next(f, true).timestampMs);
    }
}

// A seek only repositions: through the index at the key frame at or before
// the target; without one, at the first packet when the target is not past
// what was read, else reading goes on from where it was.
TEST(Preview, SeekRepositionsForTheNextFrame) {
    Plan plan;
    plan.durationMs = 10000;
    plan.forms = e2e::VideoForms::Whole;
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "with an index" : "without an index");
        plan.index = index;
        const MediaFile m = e2e::BuildMedia(plan);
        OpenFile f(m.bytes, zuRealReadFileOpenPrvw);
        ASSERT_EQ(ERR_NONE, f.code);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(ERR_NONE, Next(f, true).code);
        ASSERT_EQ(ERR_NONE, f.Seek(4100));
        const e2e::Sample ahead = Next(f, true);
        ASSERT_EQ(ERR_NONE, ahead.code);
        if (index) {
            EXPECT_EQ(4000u, ahead.timestampMs);  // the key frame before the target
        } else {
            // Going on from where the reading stood: past the frames read,
            // less the frame being assembled, which the seek dropped.
            EXPECT_GT(ahead.timestampMs, 9 * e2e::kFrameMs);
            EXPECT_LT(ahead.timestampMs, 4100u);
        }
        EXPECT_EQ(e2e::FindExpected(m.video, ahead.timestampMs)->bytes, ahead.bytes);
        ASSERT_EQ(ERR_NONE, f.Seek(0));
        const e2e::Sample start = Next(f, true);
        EXPECT_EQ(0u, start.timestampMs);
        EXPECT_EQ(m.video[0].bytes, start.bytes);
    }
}

}  // namespace
