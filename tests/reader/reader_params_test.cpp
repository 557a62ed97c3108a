// The reader's track table and file-level parameters, and the conversion
// of a seek position before it reaches Seek.
#include <gtest/gtest.h>

#include <vector>

#include "container/header_fixture.h"
#include "zurealread.h"

namespace {

using namespace zutest;
using zurealread::MediaTrack;
using zurealread::RealFileReader;

// Records the times SetParameter hands to Seek, and can leave a slot
// within the track count empty.
class SeekRecorder : public RealFileReader {
public:
    // Does not call the base class, so SetParameter can succeed on a reader that has only its
    // headers open, where a real seek is refused.
    uint32_t Seek(uint32_t timeMs) noexcept override {
        seeks.push_back(timeMs);
        return ERR_NONE;
    }
    // Changes the count alone and creates no track, so the slots between the old count and the new
    // one stay empty.
    void ClaimTracks(int32_t count) { trackCount = count; }
    std::vector<uint32_t> seeks;
};

// Builds a file of headers and a DATA chunk with one stream for each of the first two entries of
// trackMs: audio as stream 0, then video as stream 1. An empty list gives a file with no track,
// and further entries are ignored.
Bytes FileWithDurations(uint32_t propMs, std::vector<uint32_t> trackMs) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(propMs));
    if (trackMs.size() > 0) w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific(), trackMs[0]));
    if (trackMs.size() > 1) w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific(), trackMs[1]));
    w.Data();
    return w.Build();
}

TEST(ReaderParamsTest, FileDuration) {
    struct Case {
        const char* name;
        uint32_t propMs;
        std::vector<uint32_t> trackMs;
        uint32_t expected;
    };
    // A PROP duration of 0 counts as absent, and only then do the tracks decide. In the last case
    // 4000000 ms is 40000000000 ticks at 10000 a millisecond; held in 32 bits that would wrap to
    // 1345294336, about 134529 ms.
    const Case kCases[] = {
        {"PROP wins over a longer track", 5000, {9000, 9500}, 5000},
        {"without PROP duration the longest track", 0, {900, 950}, 950},
        {"the longest track in the first slot", 0, {950, 900}, 950},
        {"no PROP duration and no track", 0, {}, 0},
        {"a track longer than 2^32 ticks", 0, {4000000}, 4000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(FileWithDurations(c.propMs, c.trackMs));
        zuRealReadFile* handle = nullptr;
        // The headers-only open accepts a file without tracks, which the case with the empty list
        // needs; the full open fails on one.
        ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
        // The start value differs from every expected duration, so even a result of 0 must have
        // been written by the call.
        uint32_t ms = 0xABCD;
        EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(handle, PARAM_DURATION, &ms));
        EXPECT_EQ(c.expected, ms);
        uint32_t count = 0xABCD;
        EXPECT_EQ(ERR_NONE, zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &count));
        EXPECT_EQ(c.trackMs.size(), count);
        zuRealReadFileClose(handle);
    }
}

TEST(ReaderParamsTest, FileParametersOtherThanCountAndDurationAreRefused) {
    MemoryFile file(FileWithDurations(1000, {1000, 1000}));
    zuRealReadFile* handle = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
    // PARAM_SEEK_POSITION is among the refused ids because it can be set on a file but not read
    // back.
    for (const uint32_t id : {PARAM_AUDIO_CHANNELS, PARAM_SEEK_POSITION, PARAM_VIDEO_WIDTH,
                              PARAM_CODEC_HEADER, 0u}) {
        SCOPED_TRACE(id);
        uint32_t value = 0xABCD;
        EXPECT_EQ(ERR_WRONG_PARAM_ID, zuRealReadFileGetParameter(handle, id, &value));
        // A refused id must leave the caller's value untouched.
        EXPECT_EQ(0xABCDu, value);
    }
    EXPECT_EQ(ERR_WRONG_PARAM_ID, zuRealReadFileSetParameter(handle, PARAM_TRACK_COUNT, 1));
    EXPECT_EQ(ERR_WRONG_PARAM_ID, zuRealReadFileSetParameter(handle, PARAM_DURATION, 1));
    zuRealReadFileClose(handle);
}

TEST(ReaderParamsTest, TrackTableBounds) {
    MemoryFile file(FileWithDurations(1000, {1000, 1000}));
    zuRealReadFile* handle = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
    zuRealReadTrack* first = nullptr;
    zuRealReadTrack* again = nullptr;
    zuRealReadTrack* second = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&first, handle, 0));
    // Opening an index twice must give the same pointer: the handle stands for the reader's own
    // track, not for a new object per call.
    ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&again, handle, 0));
    ASSERT_EQ(ERR_NONE, zuRealReadTrackOpen(&second, handle, 1));
    EXPECT_EQ(first, again);
    EXPECT_NE(first, second);
    // With two tracks the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (const int32_t index : {-1, 2, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        // Starts non-null, so the null seen after the failed open must come from the exported
        // function.
        zuRealReadTrack* track = first;
        EXPECT_EQ(ERR_UNAVAILABLE, zuRealReadTrackOpen(&track, handle, index));
        EXPECT_EQ(nullptr, track);
        // The reader itself leaves the out value alone.
        MediaTrack* out = reinterpret_cast<MediaTrack*>(first);
        // The casts hold only as long as the exported handles are the reader and track pointers
        // themselves.
        EXPECT_EQ(ERR_UNAVAILABLE, reinterpret_cast<RealFileReader*>(handle)->GetTrack(index, &out));
        EXPECT_EQ(reinterpret_cast<MediaTrack*>(first), out);
    }
    zuRealReadFileClose(handle);

    // A slot within the count that holds no track.
    MemoryFile one(FileWithDurations(1000, {1000}));
    SeekRecorder reader;
    ASSERT_EQ(ERR_NONE, reader.OpenHeaders(one.Name(), MemoryFile::Operations()));
    // The count goes from 1 to 2, so index 1 passes the bounds check and finds an empty slot. That
    // gives ERR_INVALID_ARG, not the ERR_UNAVAILABLE of an index out of range.
    reader.ClaimTracks(2);
    MediaTrack* out = nullptr;
    EXPECT_EQ(ERR_INVALID_ARG, reader.GetTrack(1, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(ERR_NONE, reader.GetTrack(0, &out));
    EXPECT_NE(nullptr, out);
}

TEST(ReaderParamsTest, SeekPositionIsConvertedToMilliseconds) {
    struct Case {
        int64_t ticks;
        uint32_t expectedMs;
    };
    // Ticks are divided by 10000 and rounded down, so 9999 gives 0, and the result is clamped to
    // the 32-bit range. The case of 2^32 ms plus 70000 ticks comes to 2^32 + 7 ms, which a plain
    // cast would turn into a seek to 7 ms.
    const Case kCases[] = {
        {25000000, 2500},
        {9999, 0},
        {10000, 1},
        {0, 0},
        {-1, 0},  // before the start means the start
        {-25000000, 0},
        {INT64_MIN, 0},
        // Beyond the 32-bit ms range: past the end of any file.
        {(int64_t(1) << 32) * 10000 + 70000, 0xFFFFFFFF},
        {INT64_MAX, 0xFFFFFFFF},
        {int64_t(0xFFFFFFFF) * 10000, 0xFFFFFFFF},
    };
    MemoryFile file(FileWithDurations(1000, {1000}));
    SeekRecorder reader;
    ASSERT_EQ(ERR_NONE, reader.OpenHeaders(file.Name(), MemoryFile::Operations()));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ticks);
        reader.seeks.clear();
        // The parameter carries the address of a 64-bit tick count, not the count itself, so the
        // variable must outlive the call.
        int64_t position = c.ticks;
        EXPECT_EQ(ERR_NONE,
                  reader.SetParameter(PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&position)));
        // One set must cause exactly one seek; the assertion also guards the element access below.
        ASSERT_EQ(1u, reader.seeks.size());
        EXPECT_EQ(c.expectedMs, reader.seeks[0]);
    }
    reader.seeks.clear();
    EXPECT_EQ(ERR_WRONG_PARAM_ID, reader.SetParameter(PARAM_TRACK_COUNT, 0));
    // A refused id must not reach Seek at all.
    EXPECT_TRUE(reader.seeks.empty());
}

}  // namespace
