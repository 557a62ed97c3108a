// The RealAudio track's type-specific header: both versions, the interleave
// patterns, the parameters and the codec header it writes, and the headers
// it must refuse.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "support/memory_file.h"
#include "support/real_audio_header.h"
#include "support/test_reader.h"
#include "tracks/real_audio_track.h"

namespace {

using zurealread::RealAudioTrack;
using zutest::BuildRealAudioHeader;
using zutest::MemoryFile;
using zutest::RealAudioHeaderSpec;
using zutest::TestReader;

constexpr uint32_t kDurationMs = 12345;

std::vector<uint32_t> PatternOf(const RealAudioTrack& track) {
    const zurealread::RealAudioHeader* h = track.Header();
    if (h == nullptr) return {};
    return std::vector<uint32_t>(h->pattern.get(), h->pattern.get() + h->patternLength);
}

class AudioHeader : public ::testing::Test {
protected:
    MemoryFile file{std::vector<uint8_t>(4096, 0x5A)};
    TestReader reader{file};

    std::unique_ptr<RealAudioTrack> Make(const std::vector<uint8_t>& data) {
        return std::make_unique<RealAudioTrack>(7, kDurationMs, data.data(),
                                                static_cast<uint32_t>(data.size()), &reader);
    }
    std::unique_ptr<RealAudioTrack> Make(const RealAudioHeaderSpec& spec) {
        return Make(BuildRealAudioHeader(spec));
    }
};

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
        RealAudioHeaderSpec spec;
        spec.subPacketHeight = c.h;
        spec.frameSize = c.frame;
        spec.subPacketSize = c.unit;
        auto track = Make(spec);
        ASSERT_NE(nullptr, track->Header());
        EXPECT_EQ(c.pattern, PatternOf(*track));
        EXPECT_EQ(c.h == 1, track->UsesAudioUnits());  // interleaved: whole packets
    }
}

TEST_F(AudioHeader, ExplicitPatternIsUsedUnchanged) {
    RealAudioHeaderSpec spec;
    spec.subPacketHeight = 3;
    spec.frameSize = 600;
    spec.subPacketSize = 300;
    spec.explicitPattern = true;
    spec.pattern = {5, 4, 3, 2, 1, 0};
    auto track = Make(spec);
    ASSERT_NE(nullptr, track->Header());
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 2, 1, 0}), PatternOf(*track));
}

TEST_F(AudioHeader, Version5ParametersAndCodecHeader) {
    RealAudioHeaderSpec spec;
    spec.subPacketHeight = 1;
    spec.frameSize = 60;
    spec.subPacketSize = 30;
    spec.bytesPerMinute = 600000;
    spec.codecData = {0x01, 0x02, 0x03, 0x04, 0x05};
    auto track = Make(spec);
    ASSERT_NE(nullptr, track->Header());
    EXPECT_TRUE(track->UsesAudioUnits());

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
    EXPECT_EQ(ERR_WRONG_PARAM_ID, track->GetParameter(PARAM_VIDEO_WIDTH, &v));
    EXPECT_EQ(ERR_INVALID_ARG, track->GetParameter(PARAM_AUDIO_CHANNELS, nullptr));

    TrackInfoRecord info = {};
    ASSERT_EQ(ERR_NONE, track->GetInfo(&info));
    EXPECT_EQ(ZUREALREAD_TRACK_AUDIO, info.trackType);
    EXPECT_EQ(ZUREALREAD_CODEC_TYPE_AUDIO, info.codecType);
    EXPECT_EQ(0u, info.reserved);
    EXPECT_EQ(kDurationMs, info.durationMs);
    EXPECT_EQ(16u * 22050u, info.sizeFigure);  // the header's rate, not the actual one
    EXPECT_EQ(ERR_INVALID_ARG, track->GetInfo(nullptr));

    // A size query writes the size and nothing else.
    CodecHeaderRequest request = {nullptr, 0};
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
    EXPECT_EQ(sizeof(AudioCodecHeader) + 5, request.size);
    EXPECT_EQ(nullptr, request.buffer);

    std::vector<uint8_t> buffer(request.size + 8, 0xCC);
    request.buffer = buffer.data();
    ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
    AudioCodecHeader record;
    std::memcpy(&record, buffer.data(), sizeof record);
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

TEST_F(AudioHeader, Version4FieldsAndLengthPrefixes) {
    struct Case {
        const char* name;
        uint8_t nameLength, fourCCLength;
        uint32_t fourCC;
    };
    const Case cases[] = {
        {"both fields present", 4, 4, 0x73697072},
        {"no interleaver name", 0, 4, 0x73697072},
        {"odd name length, nothing follows it", 7, 4, 0x73697072},
        {"no FourCC", 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealAudioHeaderSpec spec;
        spec.version = 4;
        spec.subPacketHeight = 0;  // taken as 1
        spec.frameSize = 20;
        spec.codecFourCC = 0x73697072;
        spec.nameLength = c.nameLength;
        spec.fourCCLength = c.fourCCLength;
        auto track = Make(spec);
        ASSERT_NE(nullptr, track->Header());
        EXPECT_EQ(1u, track->Header()->subPacketHeight);
        EXPECT_TRUE(track->UsesAudioUnits());
        uint32_t v = 0;
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_FOURCC, &v));
        EXPECT_EQ(c.fourCC, v);
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_AUDIO_SAMPLE_RATE, &v));
        EXPECT_EQ(22050u, v);  // version 4 has no actual rate

        CodecHeaderRequest request = {nullptr, 0};
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
        ASSERT_EQ(sizeof(AudioCodecHeader), request.size);
        std::vector<uint8_t> buffer(request.size, 0xCC);
        request.buffer = buffer.data();
        ASSERT_EQ(ERR_NONE, track->GetParameter(PARAM_CODEC_HEADER, &request));
        AudioCodecHeader record;
        std::memcpy(&record, buffer.data(), sizeof record);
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
    RealAudioHeaderSpec v4;
    v4.version = 4;
    RealAudioHeaderSpec v5;
    v5.subPacketHeight = 2;
    v5.explicitPattern = true;
    v5.pattern = {0, 1, 2, 3};
    v5.codecData = {9, 8, 7};
    for (const RealAudioHeaderSpec* spec : {&v4, &v5}) {
        const std::vector<uint8_t> full = BuildRealAudioHeader(*spec);
        ASSERT_NE(nullptr, Make(full)->Header());
        for (size_t cut = 0; cut < full.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "version " << spec->version << " cut at " << cut);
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
    using Mutate = std::function<void(RealAudioHeaderSpec&)>;
    struct Case {
        const char* name;
        Mutate mutate;
        std::function<void(std::vector<uint8_t>&)> bytes;
    };
    const auto none = [](std::vector<uint8_t>&) {};
    const Case cases[] = {
        {"not RealAudio", [](RealAudioHeaderSpec&) {}, [](std::vector<uint8_t>& b) { b[3] = 0xFE; }},
        {"multirate", [](RealAudioHeaderSpec&) {},
         [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "MLTI", 4); }},
        {"version 3", [](RealAudioHeaderSpec& s) { s.version = 3; }, none},
        {"header version differs", [](RealAudioHeaderSpec& s) { s.headerVersion = 4; }, none},
        {"header size above 64 KB", [](RealAudioHeaderSpec& s) { s.headerSizeHigh = 1; }, none},
        {"five bytes", [](RealAudioHeaderSpec&) {}, [](std::vector<uint8_t>& b) { b.resize(5); }},
        {"sub-packet size 0", [](RealAudioHeaderSpec& s) { s.subPacketSize = 0; }, none},
        {"sub-packet size 0 at height 1",
         [](RealAudioHeaderSpec& s) { s.subPacketSize = 0, s.subPacketHeight = 1; }, none},
        {"F = 10, s = 4, h = 3: s does not divide F",
         [](RealAudioHeaderSpec& s) { s.frameSize = 10, s.subPacketSize = 4, s.subPacketHeight = 3; },
         none},
        {"F below s", [](RealAudioHeaderSpec& s) { s.frameSize = 20, s.subPacketSize = 30; }, none},
        {"frame size 0", [](RealAudioHeaderSpec& s) { s.frameSize = 0; }, none},
        {"super-block beyond the work-buffer limit",
         [](RealAudioHeaderSpec& s) {
             s.frameSize = 60000, s.subPacketSize = 60000, s.subPacketHeight = 60000;
         },
         none},
        {"explicit entry at h x c",
         [](RealAudioHeaderSpec& s) {
             s.subPacketHeight = 3, s.explicitPattern = true, s.pattern = {0, 1, 2, 3, 4, 6};
         },
         none},
        {"explicit pattern cut short",
         [](RealAudioHeaderSpec& s) {
             s.subPacketHeight = 3, s.explicitPattern = true, s.pattern = {0, 1, 2, 3, 4};
         },
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }},
        {"codec data longer than the header",
         [](RealAudioHeaderSpec& s) { s.codecData = {1, 2, 3}; },
         [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"codec data length near 4 GB", [](RealAudioHeaderSpec&) {},
         [](std::vector<uint8_t>& b) { std::memset(b.data() + b.size() - 4, 0xFF, 4); }},
        {"bytes per minute 0", [](RealAudioHeaderSpec& s) { s.bytesPerMinute = 0; }, none},
        {"version 4, bytes per minute 0",
         [](RealAudioHeaderSpec& s) { s.version = 4, s.bytesPerMinute = 0; }, none},
        {"version 4 with a height of 2",
         [](RealAudioHeaderSpec& s) { s.version = 4, s.subPacketHeight = 2; }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealAudioHeaderSpec spec;
        spec.subPacketHeight = 6;
        c.mutate(spec);
        std::vector<uint8_t> bytes = BuildRealAudioHeader(spec);
        c.bytes(bytes);
        auto track = Make(bytes);
        EXPECT_EQ(nullptr, track->Header());
        EXPECT_FALSE(track->UsesAudioUnits());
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

TEST_F(AudioHeader, LongDurationKeepsItsHighWord) {
    RealAudioTrack track(1, 0xFFFFFFFF, nullptr, 0, &reader);
    uint32_t duration[2] = {};
    ASSERT_EQ(ERR_NONE, track.GetParameter(PARAM_DURATION, duration));
    const uint64_t ticks = uint64_t(duration[1]) << 32 | duration[0];
    EXPECT_EQ(42949672950000ull, ticks);
}

}  // namespace
