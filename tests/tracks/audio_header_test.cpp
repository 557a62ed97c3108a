// The RealAudio track's type-specific header: both versions, the interleave
// patterns, the parameters and the codec header it writes, and the headers
// it must refuse.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "support/memory_file.h"
#include "support/rm_writer.h"
#include "tracks/audio_test_support.h"
#include "support/test_reader.h"
#include "tracks/real_audio_track.h"

namespace {

using zurealread::RealAudioTrack;
using zutest::Bytes;
using zutest::CookParams;
using zutest::MemoryFile;
using zutest::Ra4Params;
using zutest::Ra4TypeSpecific;
using zutest::Ra5Params;
using zutest::Ra5TypeSpecific;
using zutest::TestReader;

constexpr uint32_t kDurationMs = 12345;

std::vector<uint32_t> PatternOf(const RealAudioTrack& track) {
    const zurealread::RealAudioHeader* h = track.Header();
    if (h == nullptr) return {};
    return std::vector<uint32_t>(h->pattern.get(), h->pattern.get() + h->patternLength);
}

// Gives a test a 4096-byte file of one repeated byte and a reader over it. The content does not
// matter here, but packets added to a track must lie inside the file.
class AudioHeader : public ::testing::Test {
protected:
    MemoryFile file{std::vector<uint8_t>(4096, 0x5A)};
    TestReader reader{file};

    // Several callers pass a temporary, so the bytes are gone when the statement ends: the track
    // must take what it needs from them in its constructor.
    std::unique_ptr<RealAudioTrack> Make(const std::vector<uint8_t>& data) {
        return std::make_unique<RealAudioTrack>(7, kDurationMs, data.data(),
                                                static_cast<uint32_t>(data.size()), &reader);
    }
};

// A pattern entry t names unit t % c of packet row t / c, where c = F / s units make up a packet.
// The generated order goes column by column, even rows first and then odd ones. For h = 6, F = 60,
// s = 30, c is 2: column 0 gives 0, 4, 8 from rows 0, 2, 4 and 2, 6, 10 from rows 1, 3, 5; column
// 1 gives the same plus 1.
TEST_F(AudioHeader, GeneratedPatternsFollowEvenThenOddRows) {
    struct Case {
        uint16_t h, frame, unit;
        std::vector<uint32_t> pattern;
    };
    const Case cases[] = {
        {6, 60, 30, {0, 4, 8, 2, 6, 10, 1, 5, 9, 3, 7, 11}},
        {3, 600, 300, {0, 4, 2, 1, 5, 3}},
        {2, 30, 10, {0, 3, 1, 4, 2, 5}},
        {5, 20, 20, {0, 2, 4, 1, 3}},
        {1, 60, 30, {0, 1}},  // no odd rows: one column after the other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "h=" << c.h << " F=" << c.frame << " s=" << c.unit);
        Ra5Params p = CookParams(c.h);
        p.frameSize = c.frame;
        p.subPacketSize = c.unit;
        auto track = Make(Ra5TypeSpecific(p));
        ASSERT_NE(nullptr, track->Header());
        EXPECT_EQ(c.pattern, PatternOf(*track));
        EXPECT_FALSE(track->UsesAudioUnits());  // "genr": whole packets at any height
    }
}

// With h = 3 and two units a packet the pattern needs 6 entries. The reversed list differs from
// the generated 0, 4, 2, 1, 5, 3, so a track that ignored the explicit one would fail here.
TEST_F(AudioHeader, ExplicitPatternIsUsedUnchanged) {
    Ra5Params p = CookParams(3);
    p.frameSize = 600;
    p.subPacketSize = 300;
    p.pattern = {5, 4, 3, 2, 1, 0};
    auto track = Make(Ra5TypeSpecific(p));
    ASSERT_NE(nullptr, track->Header());
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 2, 1, 0}), PatternOf(*track));
}

// The header carries two sample rates, and the ways to ask for them differ: the parameters give
// the actual rate 44100, the track info is worked out from 22050, and the codec header holds both.
TEST_F(AudioHeader, Version5ParametersAndCodecHeader) {
    Ra5Params p = CookParams(1);
    p.codecData = {0x01, 0x02, 0x03, 0x04, 0x05};
    auto track = Make(Ra5TypeSpecific(p));
    ASSERT_NE(nullptr, track->Header());
    EXPECT_FALSE(track->UsesAudioUnits());  // cook's packets are frames, never unit tables

    uint32_t words[3] = {};
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_AUDIO_FORMAT, words));
    EXPECT_EQ(44100u, words[0]);  // the actual rate when it is given
    EXPECT_EQ(2u, words[1]);
    EXPECT_EQ(16u, words[2]);
    uint32_t v = 0;
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_AUDIO_SAMPLE_RATE, &v));
    EXPECT_EQ(44100u, v);
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_AUDIO_CHANNELS, &v));
    EXPECT_EQ(2u, v);
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_BYTE_RATE, &v));
    EXPECT_EQ(10000u, v);
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_TYPE, &v));
    EXPECT_EQ(ZUREALREAD_CODEC_TYPE_AUDIO, v);
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_FOURCC, &v));
    EXPECT_EQ(0x636F6F6Bu, v);
    uint32_t duration[2] = {};
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_DURATION, duration));
    EXPECT_EQ(uint32_t(uint64_t(kDurationMs) * 10000), duration[0]);
    EXPECT_EQ(0u, duration[1]);
    // The two errors are kept apart: an id that does not apply to an audio track, and a valid id
    // with nowhere to write the answer.
    EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_VIDEO_WIDTH, &v));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_AUDIO_CHANNELS, nullptr));

    TrackInfoRecord info = {};
    ASSERT_EQ(ERR_NONE, track->GetInfo(&info));
    EXPECT_EQ(ZUREALREAD_TRACK_AUDIO, info.trackType);
    EXPECT_EQ(ZUREALREAD_CODEC_TYPE_AUDIO, info.codecType);
    EXPECT_EQ(0u, info.reserved);
    EXPECT_EQ(kDurationMs, info.durationMs);
    // Bits per sample times rate, 16 * 22050 = 352,800; the two channels are not multiplied in.
    EXPECT_EQ(16u * 22050u, info.sizeFigure);  // the header's rate, not the actual one
    EXPECT_EQ(ERR_INVALID_ARG, track->GetInfo(nullptr));

    // A size query writes the size and nothing else.
    CodecHeaderRequest request = {nullptr, 0};
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
    EXPECT_EQ(sizeof(AudioCodecHeader) + 5, request.size);
    EXPECT_EQ(nullptr, request.buffer);

    // Eight spare bytes of 0xCC lie past the reported size, so a write just beyond it shows up in
    // the last check.
    std::vector<uint8_t> buffer(request.size + 8, 0xCC);
    request.buffer = buffer.data();
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
    AudioCodecHeader record;
    std::memcpy(&record, buffer.data(), sizeof record);
    // The record's pointers lead into the caller's own buffer, format to the sampleRate field and
    // codecData to the bytes behind the record, so they hold only while that buffer stays where it
    // is.
    EXPECT_EQ(buffer.data() + offsetof(AudioCodecHeader, sampleRate), record.format);
    EXPECT_EQ(0x636F6F6Bu, record.codecFourCC);
    EXPECT_EQ(0u, record.reserved0);
    EXPECT_EQ(0u, record.reserved1);
    EXPECT_EQ(22050u, record.sampleRate);
    EXPECT_EQ(44100u, record.actualSampleRate);
    EXPECT_EQ(16u, record.bitsPerSample);
    EXPECT_EQ(2u, record.channels);
    EXPECT_EQ(100u, record.formatValue);
    EXPECT_EQ(3u, record.codecFlavor);
    EXPECT_EQ(30u, record.subPacketSize);
    EXPECT_EQ(0x2A0u, record.codedFrameSize);
    EXPECT_EQ(5u, record.codecDataLength);
    EXPECT_EQ(buffer.data() + sizeof(AudioCodecHeader), record.codecData);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}),
              std::vector<uint8_t>(buffer.begin() + sizeof(AudioCodecHeader),
                                   buffer.begin() + sizeof(AudioCodecHeader) + 5));
    EXPECT_EQ(0xCC, buffer[request.size]);  // nothing past the reported size
}

// In version 4 the interleaver name or the FourCC can be absent and the header is still accepted;
// a missing FourCC reads as 0.
TEST_F(AudioHeader, Version4FieldsAndLengthPrefixes) {
    struct Case {
        const char* name;
        const char* interleaver;
        const char* fourCC;
        // A value of 0 or more overwrites byte 56, the length byte of the interleaver name, after
        // the header is written. With 7 there the FourCC must still read as sipr, so the false
        // length must not move the parse seven bytes on.
        int nameLengthPatch;  // -1: as written
        uint32_t expected;
    };
    const Case cases[] = {
        {"both fields present", "Int4", "sipr", -1, 0x73697072},
        {"no interleaver name", "", "sipr", -1, 0x73697072},
        {"odd name length, nothing follows it", "", "sipr", 7, 0x73697072},
        {"no FourCC", "Int4", "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ra4Params p;
        p.subPacketHeight = 0;  // taken as 1
        p.frameSize = 20;
        p.sampleRate = 22050;
        p.channels = 2;
        p.interleaver = c.interleaver;
        p.fourCC = c.fourCC;
        Bytes data = Ra4TypeSpecific(p);
        if (c.nameLengthPatch >= 0) data[56] = static_cast<uint8_t>(c.nameLengthPatch);
        auto track = Make(data);
        ASSERT_NE(nullptr, track->Header());
        EXPECT_EQ(1u, track->Header()->subPacketHeight);
        EXPECT_FALSE(track->UsesAudioUnits());
        uint32_t v = 0;
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_FOURCC, &v));
        EXPECT_EQ(c.expected, v);
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_AUDIO_SAMPLE_RATE, &v));
        EXPECT_EQ(22050u, v);  // version 4 has no actual rate

        CodecHeaderRequest request = {nullptr, 0};
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
        // Fatal, because the buffer below is sized from this figure: with no codec data to follow,
        // the size must be that of the record alone.
        ASSERT_EQ(sizeof(AudioCodecHeader), request.size);
        std::vector<uint8_t> buffer(request.size, 0xCC);
        request.buffer = buffer.data();
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
        AudioCodecHeader record;
        std::memcpy(&record, buffer.data(), sizeof record);
        // The buffer was filled with 0xCC, so these zeros were written by the track and not left
        // over: fields without a version 4 value are set to 0.
        EXPECT_EQ(0u, record.actualSampleRate);
        EXPECT_EQ(0u, record.subPacketSize);
        EXPECT_EQ(0u, record.codecDataLength);
        EXPECT_EQ(16u, record.bitsPerSample);
        EXPECT_EQ(2u, record.channels);
    }
}

// Every header cut short of its last field is refused, never read past
// (ASan watches the reads: the data is copied to a buffer of exactly the
// cut length).
TEST_F(AudioHeader, EveryTruncationIsRefused) {
    Ra5Params v5 = CookParams(2);
    v5.pattern = {0, 1, 2, 3};
    v5.codecData = {9, 8, 7};
    for (const Bytes& full : {Ra4TypeSpecific(Ra4Params{}), Ra5TypeSpecific(v5)}) {
        // The whole header has to be accepted first, or the refusals below would prove nothing
        // about the cuts.
        ASSERT_NE(nullptr, Make(full)->Header());
        for (size_t cut = 0; cut < full.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "version " << int(full[5]) << " cut at " << cut);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
            std::memcpy(exact.get(), full.data(), cut);
            RealAudioTrack track(1, 0, exact.get(), static_cast<uint32_t>(cut), &reader);
            EXPECT_EQ(nullptr, track.Header());
        }
    }
}

// Headers whose values cannot be used: the track keeps no header, answers
// only the duration and the time mark, and serves whole packets with their
// own timestamps (no spacing, since no frame duration is known).
TEST_F(AudioHeader, UnusableHeadersLeaveNoHeader) {
    using Mutate = std::function<void(Ra5Params&)>;
    using Patch = std::function<void(Bytes&)>;
    // mutate changes the parameters before the header is written; patch then edits the finished
    // bytes, for damage such as a wrong magic or a cut end. A case that needs just one of them
    // passes a no-op for the other.
    struct Case {
        const char* name;
        Mutate mutate;
        Patch patch;
    };
    const auto same = [](Ra5Params&) {};
    const auto none = [](Bytes&) {};
    // Version 4 headers are built whole by the patch.
    const auto ra4 = [](std::function<void(Ra4Params&)> f) {
        return [f](Bytes& b) {
            Ra4Params p;
            f(p);
            b = Ra4TypeSpecific(p);
        };
    };
    // Some values test the arithmetic: 60000 * 60000 = 3,600,000,000 still fits in 32 bits, so a
    // limit must refuse it and not an overflow; a codec data length of 0xFFFFFFFF would wrap if
    // added to a 32-bit offset. In the explicit pattern with h = 3 and six entries, 0 to 5 are
    // valid and 6 is the first value outside.
    const Case cases[] = {
        {"not RealAudio", same, [](Bytes& b) { b[3] = 0xFE; }},
        {"multirate", same, [](Bytes& b) { std::memcpy(b.data(), "MLTI", 4); }},
        {"version 3", same, [](Bytes& b) { b[5] = 3; }},
        {"header version differs", [](Ra5Params& p) { p.headerVersion = 4; }, none},
        {"header size above 64 KB", [](Ra5Params& p) { p.headerSizeHigh = 1; }, none},
        {"five bytes", same, [](Bytes& b) { b.resize(5); }},
        {"sub-packet size 0", [](Ra5Params& p) { p.subPacketSize = 0; }, none},
        {"F = 10, s = 4, h = 3: s does not divide F",
         [](Ra5Params& p) { p.frameSize = 10, p.subPacketSize = 4, p.subPacketHeight = 3; }, none},
        {"F below s", [](Ra5Params& p) { p.frameSize = 20, p.subPacketSize = 30; }, none},
        {"frame size 0", [](Ra5Params& p) { p.frameSize = 0; }, none},
        {"super-block beyond the work-buffer limit",
         [](Ra5Params& p) { p.frameSize = 60000, p.subPacketSize = 60000, p.subPacketHeight = 60000; },
         none},
        {"explicit entry at h x c",
         [](Ra5Params& p) { p.subPacketHeight = 3, p.pattern = {0, 1, 2, 3, 4, 6}; }, none},
        {"explicit pattern cut short", [](Ra5Params& p) { p.subPacketHeight = 3, p.pattern = {0, 1, 2, 3, 4}; },
         [](Bytes& b) { b.resize(b.size() - 4); }},
        {"codec data longer than the header", [](Ra5Params& p) { p.codecData = {1, 2, 3}; },
         [](Bytes& b) { b.pop_back(); }},
        {"codec data length near 4 GB", [](Ra5Params& p) { p.codecDataLength = 0xFFFFFFFF; }, none},
        {"bytes per minute 0", [](Ra5Params& p) { p.bytesPerMinute = 0; }, none},
        {"version 4, bytes per minute 0", same, ra4([](Ra4Params& p) { p.bytesPerMinute = 0; })},
        {"version 4 with a height of 2 and an unknown interleaver", same, ra4([](Ra4Params& p) {
             // A height of 2 needs an interleaver the track knows, while the version 4 test above
             // shows that with a height of 1 the name may be missing.
             p.subPacketHeight = 2, p.interleaver = "abcd";
         })},
        {"version 4 Int4 whose coded frame size does not divide F", same, ra4([](Ra4Params& p) {
             p.subPacketHeight = 2, p.codedFrameSize = 100;
         })},
        {"version 4, header version 5", same, ra4([](Ra4Params& p) { p.headerVersion = 5; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ra5Params p = CookParams(6);
        c.mutate(p);
        Bytes bytes = Ra5TypeSpecific(p);
        c.patch(bytes);
        auto track = Make(bytes);
        EXPECT_EQ(nullptr, track->Header());
        EXPECT_FALSE(track->UsesAudioUnits());
        // A marker value: the failed calls below must leave the caller's variables untouched,
        // which is checked after them.
        uint32_t v = 0xABCD;
        EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_AUDIO_CHANNELS, &v));
        EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_BYTE_RATE, &v));
        CodecHeaderRequest request = {nullptr, 0xABCD};
        EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_CODEC_HEADER, &request));
        EXPECT_EQ(0xABCDu, request.size);
        EXPECT_EQ(0xABCDu, v);
        TrackInfoRecord info = {};
        EXPECT_EQ(ERR_INVALID_ARG, track->GetInfo(&info));
        uint32_t duration[2] = {};
        EXPECT_EQ(ERR_NONE, track->GetParameter(PARAM_DURATION, duration));
        EXPECT_EQ(kDurationMs * 10000u, duration[0]);

        // Two packets stamped alike, one of 100 bytes and one of 7: served
        // whole, in single-packet form, with the timestamps they came with.
        track->AddPacket(500, 1000, 100, 0);
        track->lastTimestamp = 500;
        track->AddPacket(500, 2000, 7, 0);
        track->lastTimestamp = 500;
        for (uint32_t i = 0; i < 2; ++i) {
            // The null buffer makes the first call a size query; the second reuses the record with
            // a buffer of the size it reported.
            SampleRecord s = {nullptr, 0, 0, 0, i};
            ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&s));
            EXPECT_EQ(500u, s.timestamp);
            EXPECT_EQ(sizeof(AudioSampleHeader) + (i == 0 ? 100 : 7), s.size);
            std::vector<uint8_t> buffer(s.size);
            s.buffer = buffer.data();
            ASSERT_EQ(ERR_NONE, track->GetSampleByIndex(&s));
            AudioSampleHeader sh;
            std::memcpy(&sh, buffer.data(), sizeof sh);
            EXPECT_EQ(s.size - sizeof(AudioSampleHeader), sh.payloadLength);
            EXPECT_EQ(500u, sh.timestamp);
        }
    }
}

// The null pointer comes with a claimed length of 100, so the length alone must not lead to a
// read. The five magic bytes stop just before byte 5, where the version is kept.
TEST_F(AudioHeader, NullAndShortDataGiveNoHeader) {
    RealAudioTrack none(1, 0, nullptr, 100, &reader);
    EXPECT_EQ(nullptr, none.Header());
    const uint8_t magic[5] = {0x2E, 0x72, 0x61, 0xFD, 0x00};
    RealAudioTrack shortData(1, 0, magic, 5, &reader);
    EXPECT_EQ(nullptr, shortData.Header());
}

TEST_F(AudioHeader, MultirateDataKeepDurationOnly) {
    std::vector<uint8_t> data = {'M', 'L', 'T', 'I', 0, 1, 0, 0, 0, 0};
    auto track = Make(data);
    uint32_t v = 0;
    EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_AUDIO_CHANNELS, &v));
    uint32_t duration[2] = {};
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_DURATION, duration));
    EXPECT_EQ(kDurationMs * 10000u, duration[0]);
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_TIME_MARK, &v));
    EXPECT_EQ(0u, v);
}

// 4,294,967,295 ms * 10000 = 42,949,672,950,000 ticks, which needs 64 bits: the high word is 9999
// and the low word 4,294,957,296. A product taken in 32 bits would lose the 9999.
TEST_F(AudioHeader, LongDurationKeepsItsHighWord) {
    RealAudioTrack track(1, 0xFFFFFFFF, nullptr, 0, &reader);
    uint32_t duration[2] = {};
    ASSERT_EQ(ERR_NONE, track.GetParameter(PARAM_DURATION, duration));
    const uint64_t ticks = uint64_t(duration[1]) << 32 | duration[0];
    EXPECT_EQ(42949672950000ull, ticks);
}

}  // namespace
