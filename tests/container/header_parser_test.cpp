// The header chunk walk on well-formed files: which tracks come out, with
// which DATA offsets, durations and time indexes.
#include <gtest/gtest.h>

#include <cstring>

#include "container/header_fixture.h"

namespace {

using namespace zutest;
using zurealread::LogicalStreamInfo;
using zurealread::RealFileReader;
using zurealread::HeaderRules;
using zurealread::ParsedHeaders;
using zurealread::RealTrack;

// PROP, CONT, an audio and a video MDPR, DATA with a packet of each, and
// an INDX per stream.
RmWriter TwoStreamFile(uint32_t propDurationMs = 10000) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(propDurationMs)).Cont();
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific(), 9000));
    w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific(), 9500));
    w.BeginData();
    w.Packet(PacketOf(0, 0), Pattern(20));
    w.Packet(PacketOf(1, 0, 0x02), VideoWholeFrame(Pattern(30)));
    w.Packet(PacketOf(1, 40), VideoWholeFrame(Pattern(30)));
    w.EndData();
    w.Indx(IndexOf(0, {{0, w.Packets()[0].offset}}));
    w.Indx(IndexOf(1, {{0, w.Packets()[1].offset}, {40, w.Packets()[2].offset}}));
    return w;
}

TEST(HeaderParserTest, TwoPlainStreamsBecomeTwoTracksOnTheDataChunk) {
    const RmWriter w = TwoStreamFile();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    ASSERT_EQ(2, o.reader->TrackCount());
    EXPECT_EQ(w.DataOffset(), o.reader->DataChunkOffset());
    EXPECT_EQ(10000u, o.reader->FileDuration());

    RealTrack* audio = o.Track(0);
    RealTrack* video = o.Track(1);
    ASSERT_NE(nullptr, audio);
    ASSERT_NE(nullptr, video);
    EXPECT_FALSE(audio->isVideo);
    EXPECT_TRUE(video->isVideo);
    EXPECT_EQ(0, audio->streamNumber);
    EXPECT_EQ(1, video->streamNumber);
    EXPECT_EQ(w.DataOffset(), audio->dataOffset);
    EXPECT_EQ(w.DataOffset(), video->dataOffset);
    EXPECT_EQ(9000u * 10000, audio->durationTicks);
    EXPECT_EQ(9500u * 10000, video->durationTicks);
    EXPECT_EQ(1u, audio->IndexCount());
    EXPECT_EQ(2u, video->IndexCount());
    EXPECT_EQ(w.Packets()[2].offset, video->LookupOffset(40));
    EXPECT_EQ(w.Packets()[1].offset, video->LookupOffset(39));
}

TEST(HeaderParserTest, VideoFirstFillsTheFirstSlot) {
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(5, kMimeRealVideoEncrypted, VideoTypeSpecific()));
    w.Mdpr(MdprOf(0x1203, kMimeRealAudioEncrypted, AudioTypeSpecific()));
    w.Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    ASSERT_EQ(2, o.reader->TrackCount());
    EXPECT_TRUE(o.Track(0)->isVideo);
    EXPECT_FALSE(o.Track(1)->isVideo);
    EXPECT_EQ(3, o.Track(1)->streamNumber);  // a track keeps the low 8 bits
    EXPECT_EQ(o.Track(1), o.reader->FindTrackByStream(0x0303));
}

TEST(HeaderParserTest, MimeTypesAreClassifiedExactly) {
    struct Case {
        const char* name;
        std::string mime;
        int tracks;
    };
    const Case kCases[] = {
        {"empty", "", 0},
        {"other case", "Video/x-pn-realvideo", 0},
        {"longer", "video/x-pn-realvideo2", 0},
        {"shorter", "video/x-pn-realvide", 0},
        {"unknown", "application/octet-stream", 0},
        {"plain", "video/x-pn-realvideo", 1},
        {"encrypted", "video/x-pn-realvideo-encrypted", 1},
        {"physical without its logical stream", kMimeMultirateVideo, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.FileHeader().Mdpr(MdprOf(1, c.mime, VideoTypeSpecific()));
        // An audio stream after it shows that the skipped data were skipped
        // exactly.
        w.Mdpr(MdprOf(2, kMimeRealAudio, AudioTypeSpecific())).Data();
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        ASSERT_EQ(c.tracks + 1, o.reader->TrackCount());
        EXPECT_NE(nullptr, o.reader->FindTrackByStream(2));
        EXPECT_EQ(c.tracks == 1, o.reader->FindTrackByStream(1) != nullptr);
    }
}

TEST(HeaderParserTest, SecondStreamOfAKindAndUnknownVersionsAreSkipped) {
    RmWriter w;
    w.FileHeader();
    PropParams prop = PropWithDuration(777);
    prop.version = 3;  // unknown: skipped by its size, the duration is not taken
    w.Prop(prop);
    w.Mdpr(MdprOf(1, kMimeRealAudio, AudioTypeSpecific()));
    w.Mdpr(MdprOf(2, kMimeRealAudio, AudioTypeSpecific()));
    MdprParams v1 = MdprOf(3, kMimeRealVideo, VideoTypeSpecific());
    v1.version = 1;
    w.Mdpr(v1);
    w.Chunk("ABCD", Pattern(33));  // an unknown chunk: skipped by its size
    w.Mdpr(MdprOf(4, kMimeRealVideo, VideoTypeSpecific())).Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    EXPECT_EQ(0u, o.reader->FileDuration());
    ASSERT_EQ(2, o.reader->TrackCount());
    EXPECT_EQ(1, o.Track(0)->streamNumber);
    EXPECT_EQ(4, o.Track(1)->streamNumber);
}

TEST(HeaderParserTest, ShortFileHeaderHasNoObjectVersion) {
    RmWriter w;
    FileHeaderParams h;
    h.objectVersion.reset();
    w.FileHeader(h).Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    EXPECT_EQ(16u, w.FindChunk("MDPR").offset);
    EXPECT_EQ(1, o.reader->TrackCount());
}

TEST(HeaderParserTest, UnknownFileHeaderVersionEndsTheParseWithNothingRead) {
    RmWriter w;
    FileHeaderParams h;
    h.objectVersion = 2;
    w.FileHeader(h).Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
    Opened<> o(w.Build());
    EXPECT_EQ(ERR_NONE, o.code);
    EXPECT_EQ(0, o.reader->TrackCount());
    EXPECT_EQ(0u, o.reader->DataChunkOffset());
}

TEST(HeaderParserTest, DataChunkPastTheEndOfTheFileEndsTheParse) {
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(1, 0), VideoWholeFrame(Pattern(10)));
    w.EndData();
    // Behind it an index that would be read if the parse went on, then
    // bytes that are no chunk at all.
    w.Indx(IndexOf(1, {{0, w.Packets()[0].offset}}));
    w.Raw(Pattern(5));
    const uint32_t o = w.DataOffset();
    const uint32_t fileSize = w.Size();
    const uint32_t kSizes[] = {
        fileSize - o + 1,  // one byte beyond the end of the file
        0x80000000u,
        0xFFFFFFFFu,  // the placeholder of a writer that has not finished
        // o + size wraps to 10, which would look as if it fitted
        static_cast<uint32_t>(0x100000000ull - o + 10),
    };
    for (const uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        w.PatchU32(o + 4, size);
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        ASSERT_EQ(1, o.reader->TrackCount());
        EXPECT_EQ(w.DataOffset(), o.Track(0)->dataOffset);
        EXPECT_EQ(0u, o.Track(0)->IndexCount());
    }
}

TEST(HeaderParserTest, DataChunkEndingAtTheEndOfTheFileFits) {
    RmWriter w;
    FileHeaderParams h;
    h.headerCount = 3;  // one more than present: reading the fourth fails
    w.FileHeader(h).Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(1, 0), VideoWholeFrame(Pattern(10)));
    w.EndData();
    // Exactly the file: it fits, so the walk goes on, finds the end of the
    // file where the count wants a fourth chunk, and ends there; the end of
    // the file confirms the DATA size.
    {
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        EXPECT_EQ(w.Size(), o.Track(0)->dataEnd);
    }
    // One byte more than the file: the parse ends at the DATA chunk, and the
    // data end at the end of the file.
    w.LieAboutSize(w.LastChunk().size + 1);
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    EXPECT_EQ(w.Size(), o.Track(0)->dataEnd);
}

TEST(HeaderParserTest, ChainedChunksCountOnce) {
    // DATA and INDX chains: a chunk with a nonzero next-header offset does
    // not count against the header count, the last of its chain does. The
    // count given covers the MDPRs, one DATA and one INDX; reading a chained
    // chunk as counted would stop the walk before the video index.
    RmWriter w;
    FileHeaderParams h;
    h.headerCount = 4;
    w.FileHeader(h);
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific()));
    w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    DataParams chained;
    chained.nextHeader = 1;  // only its being nonzero matters
    w.BeginData(chained);
    w.Packet(PacketOf(0, 0), Pattern(8));
    w.EndData();
    const uint32_t secondData = w.Size();
    w.BeginData();
    w.Packet(PacketOf(1, 0), VideoWholeFrame(Pattern(8)));
    w.EndData();
    w.Indx(IndexOf(0, {{0, w.Packets()[0].offset}}, 1234));
    w.Indx(IndexOf(1, {{0, w.Packets()[1].offset}}));
    w.Raw(Pattern(9));  // not a chunk: reading it fails the parse
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    ASSERT_EQ(2, o.reader->TrackCount());
    // The first DATA chunk gives the offset; the second is only skipped.
    EXPECT_EQ(w.DataOffset(), o.Track(0)->dataOffset);
    EXPECT_EQ(w.DataOffset(), o.Track(1)->dataOffset);
    EXPECT_NE(secondData, o.Track(1)->dataOffset);
    EXPECT_EQ(1u, o.Track(0)->IndexCount());
    EXPECT_EQ(1u, o.Track(1)->IndexCount());

    // Each DATA chunk was confirmed by the chunk after it: the first ends
    // where the second begins.
    EXPECT_EQ(secondData, o.Track(0)->dataEnd);

    // One more and the walk looks at the bytes behind the last INDX, which
    // are no chunk header: the walk ends there, with what it has read.
    w.SetHeaderCount(5);
    Opened<> more(w.Build());
    ASSERT_EQ(ERR_NONE, more.code);
    EXPECT_EQ(1u, more.Track(0)->IndexCount());
    EXPECT_EQ(1u, more.Track(1)->IndexCount());
}

// PARAM_INDEX_ENTRY hands out each track's index as stored: the count
// always, the entry only while the index reaches it.
TEST(HeaderParserTest, IndexEntriesAreAnsweredPerTrack) {
    const RmWriter w = TwoStreamFile();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    struct Case {
        int track;
        uint32_t index;
        uint32_t code, count, timestampMs, offset;
    };
    const uint32_t kUntouched = 0xA5A5A5A5;
    const Case cases[] = {
        {0, 0, ERR_NONE, 1, 0, w.Packets()[0].offset},
        {0, 1, ERR_FAILED, 1, kUntouched, kUntouched},
        {1, 0, ERR_NONE, 2, 0, w.Packets()[1].offset},
        {1, 1, ERR_NONE, 2, 40, w.Packets()[2].offset},
        {1, 0xFFFFFFFF, ERR_FAILED, 2, kUntouched, kUntouched},
    };
    for (const Case& c : cases) {
        IndexEntryRecord r{c.index, kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(c.code, o.Track(c.track)->GetParameter(PARAM_INDEX_ENTRY, &r)) << c.track << ":" << c.index;
        EXPECT_EQ(c.count, r.count);
        EXPECT_EQ(c.timestampMs, r.timestampMs);
        EXPECT_EQ(c.offset, r.offset);
    }
    EXPECT_EQ(ERR_INVALID_ARG, o.Track(0)->GetParameter(PARAM_INDEX_ENTRY, nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, o.Track(1)->GetParameter(PARAM_INDEX_ENTRY, nullptr));

    // Without INDX chunks: a count of 0 and no entry.
    RmWriter plain;
    plain.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    plain.BeginData();
    plain.Packet(PacketOf(1, 0, 0x02), VideoWholeFrame(Pattern(30)));
    plain.EndData();
    Opened<> bare(plain.Build());
    ASSERT_EQ(ERR_NONE, bare.code);
    IndexEntryRecord r{0, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(ERR_FAILED, bare.Track(0)->GetParameter(PARAM_INDEX_ENTRY, &r));
    EXPECT_EQ(0u, r.count);
    EXPECT_EQ(kUntouched, r.timestampMs);
}

TEST(HeaderParserTest, IndexForAnUnknownStreamIsSkippedByItsRecords) {
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(1, 0), VideoWholeFrame(Pattern(10)));
    w.Packet(PacketOf(1, 500), VideoWholeFrame(Pattern(10)));
    w.EndData();
    w.Indx(IndexOf(9, {{0, 111}, {1, 222}, {2, 333}}));
    w.Indx(IndexOf(1, {{0, w.Packets()[0].offset}, {500, w.Packets()[1].offset}}));
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    ASSERT_EQ(2u, o.Track(0)->IndexCount());
    EXPECT_EQ(w.Packets()[1].offset, o.Track(0)->LookupOffset(600));
    EXPECT_EQ(w.Packets()[0].offset, o.Track(0)->LookupOffset(499));
}

TEST(HeaderParserTest, IndexRecordsOfAnotherVersionShortenTheIndex) {
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
    IndxParams index = IndexOf(1, {{0, 1000}, {400, 0xDEAD}, {500, 2000}, {900, 0xBEEF}});
    index.records[1].version = 1;
    index.records[3].version = 7;
    w.Indx(index);
    IndxParams other = IndexOf(1, {{0, 1}});
    other.version = 2;  // a chunk of an unknown version: skipped by its size
    w.Indx(other);
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    RealTrack* t = o.Track(0);
    ASSERT_EQ(2u, t->IndexCount());
    EXPECT_EQ(500u, t->IndexEntryAt(1)->timestampMs);
    EXPECT_EQ(2000u, t->IndexEntryAt(1)->offset);
    EXPECT_EQ(nullptr, t->IndexEntryAt(2));
    for (uint32_t ms : {0u, 400u, 450u, 500u, 900u, 100000u}) {
        const uint32_t offset = t->LookupOffset(ms);
        EXPECT_TRUE(offset == 1000 || offset == 2000) << ms << " gave " << offset;
    }
}

TEST(HeaderParserTest, EmptyIndexLeavesTheTrackWithoutOne) {
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
    w.Indx(IndexOf(1, {}));
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    EXPECT_EQ(0xFFFFFFFFu, o.Track(0)->LookupOffset(0));
}

// --- multirate (logical) streams ---

// An MDPR with an average bit rate.
MdprParams Rated(MdprParams p, uint32_t bitRate) {
    p.avgBitRate = bitRate;
    return p;
}

// A logical video stream listing physical streams 1 and 2 with rules ending
// in `selected`, their MDPRs, a plain audio stream, and two DATA chunks whose
// offsets the logical stream names. Durations are parameters; the average
// bit rates are the stream number times 100 000.
struct MultirateFile {
    uint32_t logicalMs = 0;
    uint32_t stream1Ms = 0;
    uint32_t stream2Ms = 0;
    uint16_t selected = 2;
    bool physicalFirst = false;  // both physical MDPRs before the logical one

    RmWriter Build(uint32_t* dataA = nullptr, uint32_t* dataB = nullptr) const {
        // The offsets are known only once the file is laid out; the layout
        // does not depend on their values, so write it twice.
        uint32_t a = 0, b = 0;
        RmWriter w;
        for (int pass = 0; pass < 2; ++pass) {
            w = RmWriter();
            w.FileHeader();
            auto physical = [&] {
                w.Mdpr(Rated(MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific(100), stream1Ms), 100000));
                w.Mdpr(Rated(MdprOf(2, kMimeMultirateVideo, VideoTypeSpecific(200), stream2Ms), 200000));
            };
            if (physicalFirst) physical();
            LogicalParams lp;
            lp.streams = {1, 2};
            lp.dataOffsets = {a, b};
            lp.ruleMap = {1, 2, 1, selected};
            lp.properties = Pattern(6);
            w.Mdpr(Rated(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp), logicalMs), 900000));
            w.Mdpr(Rated(MdprOf(0, kMimeRealAudio, AudioTypeSpecific()), 64000));
            if (!physicalFirst) physical();
            w.BeginData();
            w.Packet(PacketOf(1, 0), VideoWholeFrame(Pattern(10)));
            w.EndData();
            a = w.LastChunk().offset;
            w.BeginData();
            w.Packet(PacketOf(2, 0), VideoWholeFrame(Pattern(10)));
            w.EndData();
            b = w.LastChunk().offset;
        }
        if (dataA) *dataA = a;
        if (dataB) *dataB = b;
        return w;
    }
};

// Multirate files are written with the physical streams' MDPRs after the
// logical stream's or before it: both give the same track.
TEST(HeaderParserTest, MultirateVideoBecomesATrackForTheSelectedStream) {
    for (const bool physicalFirst : {false, true}) {
        SCOPED_TRACE(physicalFirst ? "physical streams first" : "logical stream first");
        uint32_t a = 0, b = 0;
        MultirateFile f;
        f.logicalMs = 60000;
        f.physicalFirst = physicalFirst;
        const RmWriter w = f.Build(&a, &b);
        ASSERT_NE(a, b);
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        ASSERT_EQ(2, o.reader->TrackCount());
        RealTrack* audio = o.reader->FindTrackByKind(false);
        RealTrack* video = o.reader->FindTrackByKind(true);
        ASSERT_NE(nullptr, audio);
        ASSERT_NE(nullptr, video);
        EXPECT_EQ(o.Track(1), video);  // created at the DATA chunk, after the audio
        EXPECT_EQ(2, video->streamNumber);
        EXPECT_EQ(b, video->dataOffset);
        EXPECT_EQ(a, audio->dataOffset);  // the first DATA chunk
        EXPECT_EQ(60000u * 10000, video->durationTicks);
        uint32_t width = 0;
        EXPECT_EQ(ERR_NONE, video->GetParameter(PARAM_VIDEO_WIDTH, &width));
        EXPECT_EQ(200u, width);  // stream 2's header
        // The bit rate is the selected stream's too, not the logical one's;
        // the plain audio stream's its own.
        uint32_t bitRate = 0;
        EXPECT_EQ(ERR_NONE, video->GetParameter(PARAM_BIT_RATE, &bitRate));
        EXPECT_EQ(200000u, bitRate);
        EXPECT_EQ(ERR_NONE, audio->GetParameter(PARAM_BIT_RATE, &bitRate));
        EXPECT_EQ(64000u, bitRate);

        const LogicalStreamInfo* logical = o.reader->FindLogical(true);
        ASSERT_NE(nullptr, logical);
        EXPECT_EQ(nullptr, o.reader->FindLogical(false));
        EXPECT_EQ(2u, logical->physicalCount);
        EXPECT_EQ(4u, logical->ruleCount);
        EXPECT_EQ(2u, logical->selectedStream);
        // The captured type-specific data are stream 2's.
        const Bytes stream2 = VideoTypeSpecific(200);
        ASSERT_EQ(stream2.size(), logical->capturedLength);
        EXPECT_EQ(0, std::memcmp(stream2.data(), logical->capturedData.get(), stream2.size()));
        // The walk went on where the logical stream's MDPR ended: the audio
        // track after it was read.
        uint32_t rate = 0;
        EXPECT_EQ(ERR_NONE, audio->GetParameter(PARAM_AUDIO_SAMPLE_RATE, &rate));
        EXPECT_EQ(44100u, rate);
    }
}

TEST(HeaderParserTest, MultirateSelectedStreamNotListedGetsNoDataOffset) {
    // The rules select stream 5, which the table does not list: its MDPR is
    // still captured, but no DATA chunk is named for it.
    LogicalParams lp;
    lp.streams = {1, 2};
    lp.dataOffsets = {100, 200};
    lp.ruleMap = {1, 5};
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp)));
    w.Mdpr(MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific(100), 999));
    w.Mdpr(MdprOf(5, kMimeMultirateVideo, VideoTypeSpecific(300), 1234)).Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    RealTrack* video = o.reader->FindTrackByKind(true);
    ASSERT_NE(nullptr, video);
    EXPECT_EQ(5, video->streamNumber);
    EXPECT_EQ(0u, video->dataOffset);
    EXPECT_EQ(1234u * 10000, video->durationTicks);
}

TEST(HeaderParserTest, LogicalStreamDurations) {
    struct Case {
        const char* name;
        uint32_t logicalMs, stream1Ms, stream2Ms;
        uint32_t expected, expectedVariant;
    };
    // Stream 2 is the selected one; stream 1 is listed and met first.
    const Case kCases[] = {
        {"selected replaces the logical duration", 60000, 3000, 7000, 7000, 7000},
        {"selected without a duration keeps the logical one", 60000, 3000, 0, 60000, 3000},
        {"listed stream fills a missing duration", 0, 3000, 0, 3000, 3000},
        {"selected wins over a listed one met first", 0, 3000, 7000, 7000, 7000},
        {"nobody has one", 60000, 0, 0, 60000, 0},
    };
    for (const Case& c : kCases) {
        for (const bool physicalFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (physicalFirst ? ", physical streams first" : ""));
            MultirateFile f;
            f.logicalMs = c.logicalMs;
            f.stream1Ms = c.stream1Ms;
            f.stream2Ms = c.stream2Ms;
            f.physicalFirst = physicalFirst;
            const Bytes bytes = f.Build().Build();
            Opened<> plain(bytes);
            ASSERT_EQ(ERR_NONE, plain.code);
            ASSERT_NE(nullptr, plain.reader->FindTrackByKind(true));
            EXPECT_EQ(uint64_t(c.expected) * 10000, plain.reader->FindTrackByKind(true)->durationTicks);
            Opened<> variant(bytes, HeaderRules::UpToData);
            ASSERT_EQ(ERR_NONE, variant.code);
            ASSERT_NE(nullptr, variant.reader->FindTrackByKind(true));
            EXPECT_EQ(uint64_t(c.expectedVariant) * 10000,
                      variant.reader->FindTrackByKind(true)->durationTicks);
        }
    }
}

// A stream written twice: the last MDPR of the selected stream gives the
// data, whichever side of the logical stream each copy stands.
TEST(HeaderParserTest, TheLastMdprOfTheSelectedStreamWins) {
    for (const bool secondAfter : {false, true}) {
        SCOPED_TRACE(secondAfter ? "one copy on each side" : "both copies first");
        RmWriter w;
        w.FileHeader();
        w.Mdpr(MdprOf(2, kMimeMultirateVideo, VideoTypeSpecific(100)));
        if (!secondAfter) w.Mdpr(MdprOf(2, kMimeMultirateVideo, VideoTypeSpecific(300)));
        LogicalParams lp;
        lp.streams = {2};
        lp.dataOffsets = {0};
        lp.ruleMap = {2};
        w.Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp)));
        if (secondAfter) w.Mdpr(MdprOf(2, kMimeMultirateVideo, VideoTypeSpecific(300)));
        w.Data();
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        RealTrack* video = o.reader->FindTrackByKind(true);
        ASSERT_NE(nullptr, video);
        uint32_t width = 0;
        EXPECT_EQ(ERR_NONE, video->GetParameter(PARAM_VIDEO_WIDTH, &width));
        EXPECT_EQ(300u, width);
    }
}

TEST(HeaderParserTest, PlainTrackTakesPrecedenceOverALogicalStream) {
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(7, kMimeRealVideo, VideoTypeSpecific()));
    LogicalParams lp;
    lp.streams = {1};
    lp.dataOffsets = {0x1234};
    lp.ruleMap = {1};
    w.Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(lp)));
    w.Mdpr(MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific(100)));
    w.Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    ASSERT_EQ(1, o.reader->TrackCount());
    EXPECT_EQ(7, o.Track(0)->streamNumber);
    EXPECT_EQ(w.DataOffset(), o.Track(0)->dataOffset);
}

TEST(HeaderParserTest, LogicalTablesThatDoNotFitLeaveARecordWithoutStreams) {
    struct Case {
        const char* name;
        LogicalParams params;
        std::optional<uint32_t> t;  // the MDPR's type-specific length
    };
    LogicalParams good;
    good.streams = {1};
    good.dataOffsets = {0};
    good.ruleMap = {1};
    LogicalParams manyStreams = good;
    manyStreams.streamCount = 60000;
    LogicalParams manyRules = good;
    manyRules.ruleCount = 60000;
    LogicalParams v1 = good;
    v1.version = 1;
    v1.properties = Pattern(10);
    const Case kCases[] = {
        {"60 000 streams in a short table", manyStreams, std::nullopt},
        {"60 000 rules in a short table", manyRules, std::nullopt},
        {"shorter than its fixed fields", good, 7u},
        {"too short for the rule count", good, 8u + 6},
        {"too short for the rule map", good, 10u + 6},
        {"another version", v1, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes data = LogicalStreamData(c.params);
        if (c.t) data.resize(*c.t);
        RmWriter w;
        w.FileHeader().Mdpr(MdprOf(9, kMimeLogicalVideo, data));
        // The physical stream the good table would select, and an audio
        // stream read where the logical data really end.
        w.Mdpr(MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific(100)));
        w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific())).Data();
        Opened<> o(w.Build());
        ASSERT_EQ(ERR_NONE, o.code);
        ASSERT_EQ(1, o.reader->TrackCount());
        EXPECT_FALSE(o.Track(0)->isVideo);
        const LogicalStreamInfo* logical = o.reader->FindLogical(true);
        ASSERT_NE(nullptr, logical);
        EXPECT_EQ(0u, logical->physicalCount);
        EXPECT_EQ(nullptr, logical->capturedData);
    }
    // The control: the good table makes the video track.
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(9, kMimeLogicalVideo, LogicalStreamData(good)));
    w.Mdpr(MdprOf(1, kMimeMultirateVideo, VideoTypeSpecific(100)));
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific())).Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    EXPECT_EQ(2, o.reader->TrackCount());
}

TEST(HeaderParserTest, SecondLogicalStreamOfAKindIsSkipped) {
    LogicalParams first;
    first.streams = {1};
    first.ruleMap = {1};
    LogicalParams second;
    second.streams = {2};
    second.ruleMap = {2};
    RmWriter w;
    w.FileHeader().Mdpr(MdprOf(8, kMimeLogicalAudio, LogicalStreamData(first)));
    w.Mdpr(MdprOf(9, kMimeLogicalAudio, LogicalStreamData(second)));
    w.Mdpr(MdprOf(2, kMimeMultirateAudio, AudioTypeSpecific(2)));
    w.Mdpr(MdprOf(1, kMimeMultirateAudio, AudioTypeSpecific(1)));
    w.Data();
    Opened<> o(w.Build());
    ASSERT_EQ(ERR_NONE, o.code);
    ASSERT_EQ(1, o.reader->TrackCount());
    EXPECT_EQ(1, o.Track(0)->streamNumber);
    EXPECT_FALSE(o.Track(0)->isVideo);
}

// --- the variant parser ---

TEST(HeaderParserTest, VariantStopsAtTheDataChunkAndReadsNoIndex) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(4000));
    w.Indx(IndexOf(1, {{0, 1}}));  // before DATA: skipped by its size
    w.Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific()));
    w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific()));
    w.BeginData();
    w.Packet(PacketOf(1, 0), VideoWholeFrame(Pattern(10)));
    w.EndData();
    w.Indx(IndexOf(0, {{0, w.Packets()[0].offset}}));
    w.Indx(IndexOf(1, {{0, w.Packets()[0].offset}}));

    Opened<> variant(w.Build(), HeaderRules::UpToData);
    ASSERT_EQ(ERR_NONE, variant.code);
    ASSERT_EQ(2, variant.reader->TrackCount());
    EXPECT_EQ(4000u, variant.reader->FileDuration());
    EXPECT_EQ(w.DataOffset(), variant.Track(0)->dataOffset);
    EXPECT_EQ(w.DataOffset(), variant.Track(1)->dataOffset);
    EXPECT_EQ(0u, variant.Track(0)->IndexCount());
    EXPECT_EQ(0u, variant.Track(1)->IndexCount());
    // The same file through the full parser: the same tracks, with indexes.
    Opened<> full(w.Build());
    ASSERT_EQ(ERR_NONE, full.code);
    ASSERT_EQ(2, full.reader->TrackCount());
    EXPECT_EQ(1u, full.Track(0)->IndexCount());
    EXPECT_EQ(1u, full.Track(1)->IndexCount());

    // A header count far beyond the chunks, and a DATA size that runs past
    // the end: neither is looked at, the walk ends at the DATA chunk.
    w.SetHeaderCount(1000).PatchU32(w.DataOffset() + 4, 0xFFFFFFFF);
    Opened<> lying(w.Build(), HeaderRules::UpToData);
    ASSERT_EQ(ERR_NONE, lying.code);
    EXPECT_EQ(2, lying.reader->TrackCount());
    // The full parser reads on to the end of the file, where the count of
    // 1000 ends at nothing: it keeps both indexes.
    w.PatchU32(w.DataOffset() + 4, w.FindChunk("DATA").size);
    Opened<> counted(w.Build());
    ASSERT_EQ(ERR_NONE, counted.code);
    EXPECT_EQ(1u, counted.Track(0)->IndexCount());
    EXPECT_EQ(1u, counted.Track(1)->IndexCount());
}

TEST(HeaderParserTest, VariantCountsEveryChunk) {
    // A chained INDX before DATA counts in the variant: a count of 2 stops
    // after it, before the video MDPR.
    RmWriter w;
    FileHeaderParams h;
    h.headerCount = 2;
    w.FileHeader(h).Mdpr(MdprOf(0, kMimeRealAudio, AudioTypeSpecific()));
    w.Indx(IndexOf(0, {}, 99));
    w.Mdpr(MdprOf(1, kMimeRealVideo, VideoTypeSpecific())).Data();
    Opened<> variant(w.Build(), HeaderRules::UpToData);
    ASSERT_EQ(ERR_NONE, variant.code);
    EXPECT_EQ(1, variant.reader->TrackCount());
    EXPECT_EQ(0u, variant.reader->DataChunkOffset());
    Opened<> full(w.Build());
    ASSERT_EQ(ERR_NONE, full.code);
    EXPECT_EQ(2, full.reader->TrackCount());
}

// The parser on its own, with no reader behind it: what it parsed comes out
// whole when the parse succeeds, and not at all when it fails, even after
// it had built both tracks; the answer says why it failed.
TEST(HeaderParserTest, HandsOutWhatItParsedOnlyOnSuccess) {
    using zurealread::Status;
    const RmWriter w = TwoStreamFile();
    const Bytes whole = w.Build();
    struct Case {
        const char* name;
        Bytes bytes;
        zutest::FaultPlan fault;
        Status expected;
    };
    const Case kCases[] = {
        {"the whole file", whole, {}, Status::Done},
        {"cut inside the DATA chunk's header, after both MDPRs",
         Bytes(whole.begin(), whole.begin() + w.DataOffset() + 4), {}, Status::Malformed},
        {"no RealMedia file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {}, Status::Malformed},
        {"the first read fails", whole, {1, 1, -1, zutest::FaultTarget::Read}, Status::Unreadable},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.bytes);
        const FileOperations* ops = MemoryFile::Operations();
        void* handle = ops->open(file.Name(), OPEN_MODE_READER);
        ASSERT_NE(nullptr, handle);
        file.SetFault(c.fault);
        zurealread::BufferedStream stream;
        ASSERT_TRUE(stream.Init(handle, ops, 0, zurealread::kStreamWindowBytes));
        zurealread::HeaderParser parser(stream, static_cast<uint32_t>(c.bytes.size()),
                                        HeaderRules::Full, nullptr);
        ParsedHeaders out;
        out.trackCount = 7;
        out.fileDuration = 123;
        EXPECT_EQ(c.expected, parser.Parse(&out));
        if (c.expected == Status::Done) {
            ASSERT_EQ(2, out.trackCount);
            EXPECT_NE(nullptr, out.tracks[0]);
            EXPECT_NE(nullptr, out.tracks[1]);
            EXPECT_EQ(10000u, out.fileDuration);
            EXPECT_EQ(w.DataOffset(), out.dataChunkOffset);
            EXPECT_EQ(2u, out.tracks[1]->IndexCount());
        } else {
            EXPECT_EQ(7, out.trackCount);
            EXPECT_EQ(123u, out.fileDuration);
            EXPECT_EQ(nullptr, out.tracks[0]);
            EXPECT_EQ(nullptr, out.tracks[1]);
        }
        stream.Release();
        ops->close(handle);
    }
}

}  // namespace
