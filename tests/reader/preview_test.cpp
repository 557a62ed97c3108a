// The preview reader, end to end: one track, frames read on the caller's
// thread in file order to the last one, and seeks that land on the key
// frame at or before their target.
#include <gtest/gtest.h>

#include "support/file_recipe.h"
#include "support/gated_host.h"
#include "support/session.h"

namespace {

using zutest::BuiltFile;
using zutest::OpenFile;
using zutest::FileRecipe;
using zutest::Bytes;
using zutest::Pattern;
using zutest::RmWriter;

// The next preview frame, with a buffer of `capacity` bytes (enough for
// every frame of these files), parsed.
zutest::Sample Next(const OpenFile& f, bool video, size_t capacity = 1 << 16) {
    std::vector<uint8_t> buffer(capacity);
    SampleRecord r{};
    r.buffer = buffer.data();
    zutest::Sample s;
    s.code = zuRealReadTrackGetNextFramePrvw(f.file, nullptr, &r);
    if (s.code == ERR_NONE) {
        zutest::ParseSample(video, buffer, &s);
        s.key = (r.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
        EXPECT_EQ(s.timestampMs, r.timestamp);
    }
    return s;
}

zutest::Bytes VideoOnly(const std::vector<uint32_t>& stamps) {
    RmWriter w;
    w.FileHeader().Mdpr(zutest::MdprOf(zutest::kVideoStream, zutest::kMimeRealVideo,
                                       zutest::RvTypeSpecific()));
    w.BeginData();
    for (size_t i = 0; i < stamps.size(); ++i) {
        w.Packet(zutest::PacketOf(zutest::kVideoStream, stamps[i], i == 0 ? 0x02 : 0),
                 zutest::VideoWholeFrame(Pattern(50 + i, static_cast<uint8_t>(i))));
    }
    w.EndData();
    return w.Build();
}

// A frame is complete when the next one starts, or when the data end: of 25
// frames all 25 come out, the last once the end of the data is met.
TEST(Preview, TheLastFrameComesOutAtTheEndOfTheData) {
    std::vector<uint32_t> stamps;
    for (uint32_t i = 0; i < 25; ++i) stamps.push_back(i * 40);
    OpenFile f(VideoOnly(stamps), zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    for (uint32_t i = 0; i < 25; ++i) {
        const zutest::Sample s = Next(f, true);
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
    for (uint32_t ts : {100u, 101u, 102u, 220u, 300u}) EXPECT_EQ(ts, Next(f, true).timestampMs);
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, true).code);
}

// Every payload form, from a file with audio and video: only the video track
// is kept, and its frames come in file order with their bytes, also when one
// packet carries several.
TEST(Preview, KeepsTheVideoTrackAndDeliversInFileOrder) {
    FileRecipe plan;
    plan.durationMs = 8000;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    uint32_t count = 0;
    EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(f.file, PARAM_TRACK_COUNT, &count));
    EXPECT_EQ(1u, count);
    EXPECT_NE(nullptr, f.video);
    EXPECT_EQ(nullptr, f.audio);
    zuRealReadTrack* second = nullptr;
    EXPECT_EQ(ERR_UNAVAILABLE, zuRealReadTrackOpen(&second, f.file, 1));
    for (size_t i = 0; i < m.video.size(); ++i) {
        const zutest::Sample s = Next(f, true);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        ASSERT_EQ(m.video[i].timestampMs, s.timestampMs) << i;
        ASSERT_EQ(m.video[i].bytes, s.bytes) << i;
        ASSERT_EQ(m.video[i].key, s.key) << i;
    }
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, true).code);
}

// A file with only an audio stream keeps it; every unit comes out.
TEST(Preview, AnAudioOnlyFileDeliversItsUnits) {
    FileRecipe plan;
    plan.durationMs = 2000;
    plan.video = zutest::VideoForm::None;
    const BuiltFile m = zutest::BuildFile(plan);
    OpenFile f(m.bytes, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    ASSERT_NE(nullptr, f.audio);
    for (size_t i = 0; i < m.audio.size(); ++i) {
        const zutest::Sample s = Next(f, false);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        ASSERT_EQ(m.audio[i].timestampMs, s.timestampMs) << i;
        ASSERT_EQ(m.audio[i].bytes, s.bytes) << i;
    }
    EXPECT_EQ(ERR_END_OF_STREAM, Next(f, false).code);
}

// Audio packets that all carry one timestamp, as some writers stamp them:
// each unit lasts a frame after the one before, in preview as in the full
// open, although the preview's queue is empty between its pulls.
TEST(Preview, AudioTimestampsAreSpacedAsInTheFullOpen) {
    RmWriter w;
    w.FileHeader().Mdpr(zutest::MdprOf(zutest::kAudioStream, zutest::kMimeRealAudio, zutest::AudioTypeSpecific(zutest::FileRecipe{})));
    w.BeginData();
    for (uint32_t i = 0; i < 20; ++i) {
        w.Packet(zutest::PacketOf(zutest::kAudioStream, 0, 0x02),
                 zutest::AudioUnitsPayload({Pattern(30, static_cast<uint8_t>(i))}));
    }
    w.EndData();
    const Bytes bytes = w.Build();
    OpenFile full(bytes);
    ASSERT_EQ(ERR_NONE, full.code);
    const std::vector<zutest::Sample> all = zutest::FetchAll(full.audio, false);
    ASSERT_EQ(20u, all.size());
    OpenFile preview(bytes, zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, preview.code);
    for (uint32_t i = 0; i < 20; ++i) {
        const zutest::Sample s = Next(preview, false);
        ASSERT_EQ(ERR_NONE, s.code) << i;
        EXPECT_EQ(i * zutest::kUnitMs, all[i].timestampMs) << i;
        EXPECT_EQ(all[i].timestampMs, s.timestampMs) << i;
        EXPECT_EQ(all[i].bytes, s.bytes) << i;
    }
}

TEST(Preview, RefusedOpensAndCalls) {
    RmWriter w;
    w.FileHeader().Prop().Data();
    OpenFile none(w.Build(), zuRealReadFileOpenPrvw);
    EXPECT_EQ(ERR_FAILED, none.code);
    EXPECT_EQ(0, none.memory.OpenHandles());

    // NextFrame belongs to preview readers only.
    FileRecipe plan;
    plan.durationMs = 2000;
    OpenFile full(zutest::BuildFile(plan).bytes);
    ASSERT_EQ(ERR_NONE, full.code);
    SampleRecord r{};
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackGetNextFramePrvw(full.file, full.video, &r));
    OpenFile preview(zutest::BuildFile(plan).bytes, zuRealReadFileOpenPrvw);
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
        zutest::GatedHost host;
        OpenFile f(VideoOnly({0, 40, 80, 120}), zuRealReadFileOpenPrvw, host.Operations());
        ASSERT_EQ(ERR_NONE, f.code);
        EXPECT_EQ(0u, Next(f, true).timestampMs);
        host.FailReaderReads(1, answer);
        EXPECT_EQ(answer == CALLBACK_RETRY ? ERR_RETRY : ERR_END_OF_STREAM, Next(f, true).code);
        const zutest::Sample s = Next(f, true);
        ASSERT_EQ(ERR_NONE, s.code);
        EXPECT_EQ(40u, s.timestampMs);
        EXPECT_EQ(Pattern(51, 1), s.bytes);
        EXPECT_EQ(80u, Next(f, true).timestampMs);
    }
}

// A seek lands on the key frame at or before its target, with an index and
// without: the frames read before do not matter, and the frame being
// assembled when the seek came is not handed out in part.
TEST(Preview, SeekLandsOnTheKeyFrameBeforeTheTarget) {
    FileRecipe plan;
    plan.durationMs = 10000;
    plan.video = zutest::VideoForm::Whole;
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "with an index" : "without an index");
        plan.index = index;
        const BuiltFile m = zutest::BuildFile(plan);
        OpenFile f(m.bytes, zuRealReadFileOpenPrvw);
        ASSERT_EQ(ERR_NONE, f.code);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(ERR_NONE, Next(f, true).code);
        for (uint32_t target : {4100u, 2000u, 9999u, 0u, 1999u}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(ERR_NONE, f.Seek(target));
            const uint32_t landing = target / 2000 * 2000;  // a key frame every 2 s
            const zutest::ExpectedSample* want = zutest::FindExpected(m.video, landing);
            ASSERT_NE(nullptr, want);
            for (size_t i = static_cast<size_t>(want - m.video.data()); i < m.video.size() && i < 60; ++i) {
                const zutest::Sample s = Next(f, true);
                ASSERT_EQ(ERR_NONE, s.code);
                ASSERT_EQ(m.video[i].timestampMs, s.timestampMs);
                ASSERT_EQ(m.video[i].bytes, s.bytes);
                ASSERT_EQ(m.video[i].key, s.key);
            }
        }
    }
}

// A key frame that travels in several packets, each flagged key: a seek
// that comes while the reading stands inside one must not hand out its rest
// as a key frame of its own.
TEST(Preview, ASeekInsideAKeyFrameDeliversOnlyWholeFrames) {
    RmWriter w;
    w.FileHeader().Mdpr(zutest::MdprOf(zutest::kVideoStream, zutest::kMimeRealVideo,
                                       zutest::RvTypeSpecific()));
    w.BeginData();
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 100; ++i) {
        const Bytes f = Pattern(300 + i, static_cast<uint8_t>(i));
        frames.push_back(f);
        const bool key = i % 10 == 0;
        zutest::PartialParams pp;
        pp.packetCount = 3;
        pp.frameLength = static_cast<uint32_t>(f.size());
        const size_t third = f.size() / 3;
        w.Packet(zutest::PacketOf(zutest::kVideoStream, i * 40, key ? 0x02 : 0),
                 zutest::VideoPartialFrame(Bytes(f.begin(), f.begin() + third), pp));
        pp.offsetInFrame = static_cast<uint32_t>(third);
        w.Packet(zutest::PacketOf(zutest::kVideoStream, i * 40, key ? 0x02 : 0),
                 zutest::VideoPartialFrame(Bytes(f.begin() + third, f.begin() + 2 * third), pp));
        zutest::LastPartialParams lp;
        lp.packetCount = 3;
        w.Packet(zutest::PacketOf(zutest::kVideoStream, i * 40, key ? 0x02 : 0),
                 zutest::VideoLastPartialFrame(Bytes(f.begin() + 2 * third, f.end()), {}, lp));
    }
    w.EndData();
    OpenFile f(w.Build(), zuRealReadFileOpenPrvw);
    ASSERT_EQ(ERR_NONE, f.code);
    // Frame 9 is delivered once the first packet of frame 10, a key frame,
    // has been read: the reading then stands inside frame 10.
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(ERR_NONE, Next(f, true).code);
    for (uint32_t target : {3000u, 400u, 3990u}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(ERR_NONE, f.Seek(target));
        const uint32_t landing = target / 400 * 10;  // a key frame every ten frames
        for (uint32_t i = landing; i < landing + 12 && i < 100; ++i) {
            const zutest::Sample s = Next(f, true);
            ASSERT_EQ(ERR_NONE, s.code);
            EXPECT_EQ(i * 40, s.timestampMs);
            EXPECT_EQ(frames[i], s.bytes);
            EXPECT_EQ(i % 10 == 0, s.key);
        }
    }
}

}  // namespace

namespace {

// A file still being written, as a recording in progress leaves it: the
// DATA chunk's size unwritten, and the host's size growing while the file
// is read. The scan asks for the size again at the end it knew and goes
// on to the new end; a file that has not grown ends there, with what lay
// before that end.
TEST(Preview, AFileStillBeingWrittenIsReadAsItGrows) {
    FileRecipe plan;
    plan.durationMs = 8000;
    plan.sizesUnknown = true;
    plan.index = false;
    plan.audio = zutest::AudioForm::None;
    plan.video = zutest::VideoForm::Whole;
    const BuiltFile m = zutest::BuildFile(plan);
    const auto whole = static_cast<uint32_t>(m.bytes.size());
    const uint32_t half = m.dataOffset + (whole - m.dataOffset) / 2;
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "does not grow");
        zutest::MemoryFile memory(m.bytes);
        memory.SetReportedSize(half);
        zuRealReadFile* file = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpenPrvw(&file, memory.Name(), zutest::MemoryFile::Operations()));
        std::vector<uint8_t> buffer(1 << 16);
        size_t frames = 0;
        for (;;) {
            SampleRecord r{};
            r.buffer = buffer.data();
            const uint32_t code = zuRealReadTrackGetNextFramePrvw(file, nullptr, &r);
            if (code != ERR_NONE) {
                EXPECT_EQ(ERR_END_OF_STREAM, code);
                break;
            }
            zutest::Sample s;
            zutest::ParseSample(true, buffer, &s);
            ASSERT_LT(frames, m.video.size());
            EXPECT_EQ(m.video[frames].timestampMs, s.timestampMs) << frames;
            EXPECT_EQ(m.video[frames].bytes, s.bytes) << frames;
            // A quarter in, the recording has gone on to its end.
            if (++frames == m.video.size() / 4 && grows) memory.SetReportedSize(whole);
        }
        if (grows) {
            EXPECT_EQ(m.video.size(), frames);
        } else {
            EXPECT_GT(frames, m.video.size() / 3);
            EXPECT_LT(frames, m.video.size() * 2 / 3);
        }
        EXPECT_EQ(ERR_NONE, zuRealReadFileClose(file));
    }
}

}  // namespace
