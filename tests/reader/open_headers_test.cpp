// The header-only open: what it calls on the host, what it leaves behind on
// success and on failure, and what a headers-only file answers.
#include <gtest/gtest.h>

#include "container/header_fixture.h"
#include "zurealread.h"

namespace {

using namespace zutest;
using zurealread::RealFileReader;

// Sees whether the header window is still held.
class WindowReader : public RealFileReader {
public:
    bool HoldsWindow() const { return headerStream.HasWindow(); }
};

RmWriter TwoTrackFile() {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(2000));
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific(), 2000));
    w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific(), 2000));
    w.BeginData();
    w.Packet(PacketOf(0, 0), Pattern(20));
    w.Packet(PacketOf(1, 0, 0x02), VideoWholeFrame(Pattern(30)));
    w.EndData();
    w.Indx(IndexOf(1, {{0, w.Packets()[1].offset}}));
    return w;
}

TEST(OpenHeadersTest, HostCallsAndTheWindow) {
    MemoryFile file(TwoTrackFile().Build());
    WindowReader reader;
    ASSERT_EQ(ERR_NONE, reader.OpenHeaders(file.Name(), MemoryFile::Operations()));
    const std::vector<Call> calls = file.Calls();
    ASSERT_GE(calls.size(), 3u);
    // One handle, opened for the reader; its size asked for once, at once.
    EXPECT_EQ(CallKind::Open, calls[0].kind);
    EXPECT_EQ(OPEN_MODE_READER, calls[0].a);
    EXPECT_EQ(CallKind::Size, calls[1].kind);
    EXPECT_EQ(calls[0].handle, calls[1].handle);
    EXPECT_EQ(1u, file.CountCalls(CallKind::Size));
    EXPECT_EQ(1u, file.CountCalls(CallKind::Open));
    // The whole small file in one window read; no close yet.
    EXPECT_EQ(CallKind::Read, calls[2].kind);
    EXPECT_EQ(0u, file.CountCalls(CallKind::Close));
    EXPECT_FALSE(reader.HoldsWindow());
    EXPECT_EQ(1, file.OpenHandles());
    EXPECT_EQ(ERR_NONE, reader.Close());
    EXPECT_EQ(0, file.OpenHandles());
}

TEST(OpenHeadersTest, FailedParseKeepsTheHandleUntilTheReaderGoes) {
    MemoryFile file(Bytes{'.', 'R', 'M', 'G', 0, 0, 0, 18, 0, 0});
    {
        WindowReader reader;
        EXPECT_EQ(ERR_FAILED, reader.OpenHeaders(file.Name(), MemoryFile::Operations()));
        EXPECT_TRUE(reader.HoldsWindow());
        EXPECT_EQ(1, file.OpenHandles());
    }
    EXPECT_EQ(0, file.OpenHandles());
    EXPECT_EQ(1u, file.CountCalls(CallKind::Close));
    EXPECT_EQ(0, file.DoubleCloses());
}

TEST(OpenHeadersTest, ExportedOpenCodes) {
    zuRealReadFile* const untouched = reinterpret_cast<zuRealReadFile*>(0x5678);
    zuRealReadFile* handle = untouched;

    MemoryFile notRm(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ERR_FAILED, zuRealReadFileOpenFP(&handle, notRm.Name(), MemoryFile::Operations()));
    EXPECT_EQ(untouched, handle);
    EXPECT_EQ(0, notRm.OpenHandles());
    EXPECT_EQ(1u, notRm.CountCalls(CallKind::Close));

    MemoryFile refused(TwoTrackFile().Build());
    refused.RefuseOpens(true);
    EXPECT_EQ(ERR_UNAVAILABLE,
              zuRealReadFileOpenFP(&handle, refused.Name(), MemoryFile::Operations()));
    EXPECT_EQ(ERR_INVALID_ARG, zuRealReadFileOpenFP(&handle, refused.Name(), nullptr));
    EXPECT_EQ(untouched, handle);

    // No tracks is no failure for the header-only open.
    RmWriter empty;
    empty.FileHeader().Prop().Data();
    MemoryFile noTracks(empty.Build());
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, noTracks.Name(), MemoryFile::Operations()));
    uint32_t count = 99;
    EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(ERR_NONE, zuRealReadFileClose(handle));
    EXPECT_EQ(0, noTracks.OpenHandles());
    EXPECT_EQ(0, noTracks.DoubleCloses());
}

TEST(OpenHeadersTest, HeadersOnlyTracksAreAtTheirEndOfData) {
    const Bytes bytes = TwoTrackFile().Build();
    {
        // The plain header open leaves the tracks for scanners to fill...
        MemoryFile file(bytes);
        RealFileReader reader;
        ASSERT_EQ(ERR_NONE, reader.OpenHeaders(file.Name(), MemoryFile::Operations()));
        ASSERT_EQ(2, reader.TrackCount());
        EXPECT_FALSE(reader.TrackAt(0)->endOfData.load());
        EXPECT_FALSE(reader.TrackAt(1)->endOfData.load());
        // ...the headers-only open knows none will come.
        RealFileReader headersOnly;
        ASSERT_EQ(ERR_NONE, headersOnly.OpenHeadersOnly(file.Name(), MemoryFile::Operations()));
        EXPECT_TRUE(headersOnly.TrackAt(0)->endOfData.load());
        EXPECT_TRUE(headersOnly.TrackAt(1)->endOfData.load());
    }

    // So sample requests end instead of asking to retry for ever.
    MemoryFile file(bytes);
    zuRealReadFile* handle = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        zuRealReadTrack* track = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&track, handle, i));
        SampleRecord sample = {};
        EXPECT_EQ(ERR_END_OF_STREAM, zuRealReadTrackGetSampleByIndex(handle, track, &sample));
        sample = {};
        sample.timestamp = 0;
        EXPECT_EQ(ERR_FAILED, zuRealReadTrackGetSampleByTime(handle, track, &sample));
    }
    zuRealReadTrack* video = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&video, handle, 1));
    EXPECT_EQ(-1, zuRealReadTrackGetNextKeyFrame(handle, video, 0, 1));
    EXPECT_EQ(ERR_NONE, zuRealReadFileClose(handle));
}

// Where each seek or read of a clean open lands: a seek at its target, a
// read at the position it reads from.
std::vector<uint64_t> CallPlaces(const std::vector<Call>& calls) {
    std::vector<uint64_t> places;
    uint64_t position = 0;
    for (const Call& c : calls) {
        if (c.kind == CallKind::Seek) {
            position = c.b == SEEK_ORIGIN_BEGIN ? uint64_t(c.a) : position + uint64_t(c.a);
            places.push_back(position);
        } else if (c.kind == CallKind::Read) {
            places.push_back(position);
            position += uint64_t(c.b);
        }
    }
    return places;
}

TEST(OpenHeadersTest, AFileWhoseEndCannotBeReadOpensWithoutItsIndex) {
    // A host that receives the file in order fails every read past what it
    // has: here everything after the first DATA chunk's header. The walk's
    // skip to the index behind the packets fails, and the file opens with
    // its tracks, as it would with no index at all. When the DATA size runs
    // past the end of the file (a writer that has not finished, or one off
    // by a few bytes) nothing lies behind it, and the walk asks for no byte
    // past its header at all.
    struct Case {
        const char* name;
        int32_t dataSizeBeyondFile;  // 0: the size is right
    };
    const Case kCases[] = {{"index behind the packets", 0}, {"DATA size past the end", 10}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.FileHeader().Prop(PropWithDuration(2000));
        w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific(), 2000));
        w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific(), 2000));
        w.BeginData();
        for (uint32_t i = 0; i < 40; ++i) w.Packet(PacketOf(1, i * 40), VideoWholeFrame(Pattern(3000)));
        w.EndData();
        if (c.dataSizeBeyondFile == 0) {
            w.Indx(IndexOf(1, {{0, w.Packets()[0].offset}}));
        } else {
            w.PatchU32(w.DataOffset() + 4, w.Size() - w.DataOffset() + uint32_t(c.dataSizeBeyondFile));
        }
        const Bytes bytes = w.Build();
        std::vector<uint64_t> places;
        {
            MemoryFile clean(bytes);
            zuRealReadFile* handle = nullptr;
            ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, clean.Name(), MemoryFile::Operations()));
            zuRealReadFileClose(handle);
            places = CallPlaces(clean.Calls());
        }
        uint32_t k = 0;
        while (k < places.size() && places[k] <= w.DataOffset() + 18) ++k;
        if (c.dataSizeBeyondFile != 0) {
            EXPECT_EQ(places.size(), k) << "a read past a DATA chunk that runs past the end";
            continue;
        }
        ASSERT_LT(k, places.size()) << "the clean open never read past the DATA header";
        MemoryFile file(bytes);
        FaultPlan plan;
        plan.firstCall = k + 1;
        plan.count = UINT32_MAX;
        plan.answer = -1;
        file.SetFault(plan);
        zuRealReadFile* handle = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
        EXPECT_GT(file.CountedCalls(), k);  // the fault was met
        uint32_t count = 0;
        zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &count);
        EXPECT_EQ(2u, count);
        zuRealReadTrack* video = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&video, handle, 1));
        IndexEntryRecord entry = {0, 7, 0, 0};
        zuRealReadTrackGetParameter(handle, video, PARAM_INDEX_ENTRY, &entry);
        EXPECT_EQ(0u, entry.count);
        zuRealReadFileClose(handle);
    }
}

TEST(OpenHeadersTest, CallbackFaultsAtEveryCall) {
    // A host whose k-th seek or read fails for good makes the open fail
    // cleanly, unless that call lies past the first DATA chunk's header:
    // then the file opens without its index, as from a host that receives
    // the file in order and cannot give its end yet. One that asks to retry
    // once is served as if nothing happened. Larger than the window, so
    // that the parse reads straight into a buffer, refills, and skips with
    // a seek.
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(2000));
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific(), 2000));
    RvParams rv;
    rv.codecData = Pattern(50000);
    w.Mdpr(MdprOf(1, kMimeRealVideo, RvTypeSpecific(rv), 2000));
    w.BeginData();
    for (uint32_t i = 0; i < 30; ++i) w.Packet(PacketOf(1, i * 40), VideoWholeFrame(Pattern(3000)));
    w.EndData();
    w.Indx(IndexOf(1, {{0, w.Packets()[0].offset}, {400, w.Packets()[10].offset}}));
    const Bytes bytes = w.Build();
    std::vector<uint64_t> places;
    {
        MemoryFile clean(bytes);
        zuRealReadFile* handle = nullptr;
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, clean.Name(), MemoryFile::Operations()));
        zuRealReadFileClose(handle);
        places = CallPlaces(clean.Calls());
    }
    const uint64_t dataHeaderEnd = w.DataOffset() + 18;
    uint32_t callsSeen = 0;
    uint32_t opensWithoutIndex = 0;
    for (const bool persistent : {true, false}) {
        for (uint32_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << (persistent ? "failure" : "retry") << " at " << k);
            MemoryFile file(bytes);
            FaultPlan plan;
            plan.firstCall = k;
            plan.count = persistent ? UINT32_MAX : 1;
            plan.answer = persistent ? -1 : CALLBACK_RETRY;
            file.SetFault(plan);
            zuRealReadFile* handle = nullptr;
            const uint32_t code =
                zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations());
            const bool reached = file.CountedCalls() >= k;
            const bool pastData = k <= places.size() && places[k - 1] > dataHeaderEnd;
            if (code == ERR_NONE) {
                uint32_t count = 0;
                zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &count);
                EXPECT_EQ(2u, count);
                zuRealReadTrack* video = nullptr;
                ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&video, handle, 1));
                IndexEntryRecord entry = {0, 0, 0, 0};
                zuRealReadTrackGetParameter(handle, video, PARAM_INDEX_ENTRY, &entry);
                EXPECT_EQ(persistent && reached ? 0u : 2u, entry.count);
                opensWithoutIndex += persistent && reached;
                zuRealReadFileClose(handle);
            }
            EXPECT_EQ(persistent && reached && !pastData ? ERR_FAILED : ERR_NONE, code);
            EXPECT_EQ(0, file.OpenHandles());
            EXPECT_EQ(0, file.DoubleCloses());
            if (!reached) break;
            callsSeen = k;
        }
    }
    EXPECT_GE(callsSeen, 4u);  // the loop did hit direct reads, refills and a seek
    EXPECT_GE(opensWithoutIndex, 1u);  // and the skip to the index
}

}  // namespace
