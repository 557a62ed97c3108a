// The type-specific data a track is built from: the MDPR's own for a plain
// stream, the selected physical stream's for a logical one.
#include <gtest/gtest.h>

#include "container/header_fixture.h"
#include "zurealread.h"

namespace {

using namespace zutest;

uint32_t TrackParam(zuRealReadFile* file, int32_t index, uint32_t id) {
    zuRealReadTrack* track = nullptr;
    if (zuRealReadTrackOpen(&track, file, index) != ERR_NONE) return 0xDEADDEAD;
    uint32_t value = 0xDEADDEAD;
    if (zuRealReadTrackGetParameter(file, track, id, &value) != ERR_NONE) return 0xDEADDEAD;
    return value;
}

TEST(HeaderTrackDataTest, PlainStreamsGetTheirOwnTypeSpecificData) {
    Ra4Params ra4;
    ra4.sampleRate = 8000;
    ra4.channels = 1;
    RvParams rv;
    rv.width = 176;
    rv.height = 144;
    rv.fourCC = "RV30";
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(0, kMimeRealAudio, Ra4TypeSpecific(ra4)));
    // A second audio stream, skipped: its header must not reach the track.
    Ra5Params other;
    other.sampleRate = 48000;
    w.Mdpr(MdprOf(2, kMimeRealAudio, Ra5TypeSpecific(other)));
    w.Mdpr(MdprOf(1, kMimeRealVideo, RvTypeSpecific(rv))).Data();
    MemoryFile file(w.Build());
    zuRealReadFile* handle = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
    EXPECT_EQ(8000u, TrackParam(handle, 0, PARAM_AUDIO_SAMPLE_RATE));
    EXPECT_EQ(1u, TrackParam(handle, 0, PARAM_AUDIO_CHANNELS));
    EXPECT_EQ(176u, TrackParam(handle, 1, PARAM_VIDEO_WIDTH));
    EXPECT_EQ(144u, TrackParam(handle, 1, PARAM_VIDEO_HEIGHT));
    EXPECT_EQ(FourCCOf("RV30"), TrackParam(handle, 1, PARAM_CODEC_FOURCC));
    zuRealReadFileClose(handle);
}

TEST(HeaderTrackDataTest, LogicalStreamsGetTheSelectedStreamsData) {
    // Audio: streams 3 and 4, rules ending in 4. Video: streams 1 and 2,
    // rules ending in 2. The physical MDPRs differ in sample rate and width.
    LogicalParams audio;
    audio.streams = {3, 4};
    audio.ruleMap = {3, 4};
    LogicalParams video;
    video.streams = {1, 2};
    video.ruleMap = {2, 1, 2};
    Ra5Params slow, fast;
    slow.sampleRate = 22050;
    fast.sampleRate = 44100;
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(8, kMimeLogicalAudio, LogicalStreamData(audio)));
    w.Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(video)));
    w.Mdpr(MdprOf(3, kMimeMultirateAudio, Ra5TypeSpecific(slow)));
    w.Mdpr(MdprOf(4, kMimeMultirateAudio, Ra5TypeSpecific(fast)));
    w.Mdpr(MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific(100)));
    w.Mdpr(MdprOf(2, kMimeMultirateVideo, VideoTypeSpecific(200))).Data();
    MemoryFile file(w.Build());
    zuRealReadFile* handle = nullptr;
    ASSERT_EQ(ERR_NONE, zuRealReadFileOpenFP(&handle, file.Name(), MemoryFile::Operations()));
    uint32_t count = 0;
    zuRealReadFileGetParameter(handle, PARAM_TRACK_COUNT, &count);
    ASSERT_EQ(2u, count);
    // Deferred tracks are made audio first.
    EXPECT_EQ(44100u, TrackParam(handle, 0, PARAM_AUDIO_SAMPLE_RATE));
    EXPECT_EQ(200u, TrackParam(handle, 1, PARAM_VIDEO_WIDTH));
    zuRealReadFileClose(handle);
}

}  // namespace
