// Every RealAudio codec and layout, one row each: a file the test writes,
// opened through the exported functions, its track read in the decoders'
// layout, every sample's payload back to back, and the MD5 of those bytes.
// The MD5s come from an independent demuxer: they are the MD5 of
//   ffmpeg -i FILE -map 0:a -c copy -f data -
// over the files this test writes into the folder ZUREALREAD_LAYOUT_FILES
// names (scripts/derive-layout-md5.sh). A row whose layout that demuxer
// does not give says so, and where its MD5 comes from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rmprobe/md5.h"
#include "support/aac_frames.h"
#include "support/ac3_frames.h"
#include "support/atrac3_units.h"
#include "support/realaudio_files.h"
#include "support/session.h"

namespace {

using namespace zutest;

struct LayoutRow {
    const char* name;  // also the file's name when the files are written out
    std::function<Bytes()> file;
    const char* md5;  // of the decoders' layout, all samples back to back
    // Which of the streams that demuxer opens is the one the library reads
    // (its -map; written beside the file when it is not "0:a").
    const char* ffmpegMap = "0:a";
    const char* suffix = ".rm";  // of the file written out: ".ra" for files without the container
    // AC-3 ("dnet") is stored with its byte pairs swapped; that demuxer
    // swaps them back, as rmdecode and zurmdemux do: the MD5 is of the
    // samples swapped.
    bool swapBytePairs = false;
};

// A header of the given codec and interleaver with rows of noise.
AudioFileSpec Rows(const char* fourCC, const char* interleaver, int version, uint16_t height,
                   uint16_t frameBytes, uint16_t unitBytes, uint32_t codedBytes) {
    AudioFileSpec a;
    a.version = version;
    a.fourCC = fourCC;
    a.interleaver = interleaver;
    a.height = height;
    a.frameBytes = frameBytes;
    a.unitBytes = unitBytes;
    a.codedBytes = codedBytes;
    return a;
}

// The frame sizes of Sipro's flavours 0 to 3.
uint16_t SiproFrame(uint16_t flavor) {
    const uint16_t bytes[4] = {29, 19, 37, 20};
    return bytes[flavor];
}

AudioFileSpec Sipro(uint16_t flavor, uint16_t height, uint16_t frameBytes) {
    AudioFileSpec a = Rows("sipr", "sipr", 5, height, frameBytes, 0, 0);
    a.flavor = flavor;
    a.codedBytes = SiproFrame(flavor);
    a.unitBytes = a.codedBytes;
    a.rate = flavor == 3 ? 16000 : 8000;
    return a;
}

// cook 1.0 mono, 256 samples a frame, 12 sub-bands.
const Bytes kCookMono = {0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x0C};
// ATRAC3: 2 x 1024 samples a frame, its delay, joint stereo.
const Bytes kAtrac3 = {0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x08, 0x8E, 0x00, 0x12};
// The same in the channel coding mode 2 (stereo, a channel each half unit),
// that of the decodable units (Atrac3Units).
const Bytes kAtrac3Stereo = {0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x08, 0x8E, 0x00, 0x02};
// cook 1.0 stereo: 2 x 256 samples a frame, 12 sub-bands.
const Bytes kCookStereo = {0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x0C};
// cook joint stereo: 2 x 256 samples, 20 sub-bands, no delay, joint coding
// from sub-band 10 with 3-bit coupling codes. The decoder refuses some of
// the noise units (7 of the row's 48: "decouple value too large"), alike
// on every side.
const Bytes kCookJointStereo = {0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x14,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x03};
// AAC: the configuration's type byte (2), then an AudioSpecificConfig (LC,
// 44.1 kHz, stereo).
const Bytes kAacConfig = {0x02, 0x12, 0x10};

AudioFileSpec WithCodecData(AudioFileSpec a, const Bytes& data, uint16_t channels, uint16_t rate) {
    a.codecData = data;
    a.channels = channels;
    a.rate = rate;
    return a;
}

AudioFileSpec Aac(const char* interleaver, AudioFileSpec::Packets packets) {
    AudioFileSpec a = WithCodecData(Rows("raac", interleaver, 5, 1, 0, 0, 0), kAacConfig, 2, 44100);
    a.packets = packets;
    // Real frames, so that the files also decode.
    for (const std::vector<uint8_t>& frame : AacToneFrames()) a.units.push_back(frame);
    if (packets == AudioFileSpec::Packets::Whole) {
        // Packets that hold unit tables, passed on as they stand.
        std::vector<Bytes> framed;
        for (size_t k = 0; k + 1 < a.units.size(); k += 2) framed.push_back(AudioUnitsPayload({a.units[k], a.units[k + 1]}).bytes);
        a.units = framed;
    }
    return a;
}

// AC-3 as a RealAudio stream holds it: one frame a packet, every byte pair
// swapped.
AudioFileSpec Dnet() {
    AudioFileSpec a = Rows("dnet", "Int0", 4, 1, 128, 0, 128);
    a.rate = 48000;
    a.packetMs = 32;
    a.packets = AudioFileSpec::Packets::Whole;
    for (std::vector<uint8_t> frame : Ac3ToneFrames()) {
        for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
        a.units.push_back(frame);
    }
    return a;
}

AudioFileSpec WithVersion(AudioFileSpec a, int version) {
    a.version = version;
    return a;
}

// RealAudio 14.4 as one writer stores it: 20-byte frames, one a packet,
// "Int0"; the first packet begins with two zero bytes, which read as a
// unit table would say "no units".
AudioFileSpec Ra144() {
    AudioFileSpec a = Rows("lpcJ", "Int0", 4, 1, 20, 0, 20);
    a.packets = AudioFileSpec::Packets::Whole;
    for (uint32_t k = 0; k < 6; ++k) a.units.push_back(Noise(20, 0x60000000u + k));
    a.units[0][0] = 0;
    a.units[0][1] = 0;
    return a;
}

std::vector<LayoutRow> Table() {
    const auto rm = [](AudioFileSpec a) { return [a] { return RealAudioRmFile(a); }; };
    const auto ra = [](AudioFileSpec a) {
        return [a] { return RealAudioBareFile(a, {"Title", "Author", "Copyright", "Comment"}); };
    };
    AudioFileSpec atrac3 = WithCodecData(Rows("atrc", "genr", 5, 4, 384, 192, 192), kAtrac3Stereo, 2, 44100);
    atrac3.rowUnits = Atrac3Units();
    AudioFileSpec ra288 = Rows("28_8", "Int4", 4, 12, 228, 38, 38);
    ra288.packetMs = 120;  // 15.2 kbit/s, as 28.8 plays
    AudioFileSpec explicitPattern = WithCodecData(Rows("cook", "genr", 5, 4, 40, 10, 10), kCookMono, 1, 8000);
    for (uint16_t k = 0; k < 16; ++k) explicitPattern.pattern.push_back(static_cast<uint16_t>((k * 5) % 16));
    AudioFileSpec int4Coded = Rows("28_8", "Int4", 4, 12, 228, 76, 38);
    const AudioFileSpec cook93 = WithCodecData(Rows("cook", "genr", 5, 8, 186, 93, 93), kCookMono, 1, 22050);
    const AudioFileSpec cook40 = WithCodecData(Rows("cook", "genr", 5, 5, 120, 40, 40), kCookMono, 1, 8000);
    const auto multirate = [cook93, cook40](bool physicalFirst) {
        return [=] { return RealAudioMultirateFile(cook93, cook40, physicalFirst); };
    };
    return {
        // Sipro, the four flavours, and a super-block of one packet.
        {"sipr-v5-flavor0-h6", rm(Sipro(0, 6, 232)), "1604a3f3cde6e68c0b712fb062c6a3b2"},
        {"sipr-v5-flavor1-h6", rm(Sipro(1, 6, 152)), "b9c4497d795f5be31477632e010f41cc"},
        {"sipr-v5-flavor2-h12", rm(Sipro(2, 12, 296)), "8a37a602d21b043711052e54c03d6afa"},
        {"sipr-v5-flavor3-h12", rm(Sipro(3, 12, 240)), "2d3992a4614ffcf773f8763a5ec9f51e"},
        {"sipr-v5-flavor1-h1", rm(Sipro(1, 1, 152)), "04b1bc7967694a12a19f78254cd27d13"},
        // 28.8: Int4 in version 5 and 4; in version 4 without a sub-packet
        // size, and with one that differs from the coded frame size (the
        // unit is the coded frame size).
        {"28_8-v5-int4-h12", rm(Rows("28_8", "Int4", 5, 12, 228, 38, 38)), "fe789a135d7ac281cffe6649cb37d234"},
        {"28_8-v4-int4-h12", rm(Rows("28_8", "Int4", 4, 12, 228, 0, 38)), "fe789a135d7ac281cffe6649cb37d234"},
        {"28_8-v4-int4-h12-unit-at-24", rm(int4Coded), "fe789a135d7ac281cffe6649cb37d234"},
        // cook and ATRAC3, genr, versions 5 and 4.
        {"cook-v5-genr-h8-s93", rm(WithCodecData(Rows("cook", "genr", 5, 8, 186, 93, 93), kCookMono, 1, 22050)), "c00e34b3cd9c2119106b7e2f924372ae"},
        {"cook-v4-genr-h8-s93", rm(WithCodecData(Rows("cook", "genr", 4, 8, 186, 93, 93), kCookMono, 1, 22050)), "c00e34b3cd9c2119106b7e2f924372ae"},
        {"cook-v5-genr-h5-s40", rm(WithCodecData(Rows("cook", "genr", 5, 5, 120, 40, 40), kCookMono, 1, 8000)), "43a723b14eace5ebe793734cc90308ff"},
        {"atrc-v5-genr-h4-s192", rm(WithCodecData(Rows("atrc", "genr", 5, 4, 384, 192, 192), kAtrac3, 2, 44100)), "cd40bb4dbaae79cacd825e47e19d7351"},
        {"atrc-v4-genr-h4-s192", rm(WithCodecData(Rows("atrc", "genr", 4, 4, 384, 192, 192), kAtrac3, 2, 44100)), "cd40bb4dbaae79cacd825e47e19d7351"},
        // Units the ATRAC3 decoder takes, and stereo cook (noise decodes).
        {"atrc-v5-genr-h4-s192-decodable", rm(atrac3), "6cda1f25fcfad080e41cc55beeea0b02"},
        {"atrc-v4-genr-h4-s192-decodable", rm(WithVersion(atrac3, 4)), "6cda1f25fcfad080e41cc55beeea0b02"},
        {"cook-v5-genr-h8-s93-stereo", rm(WithCodecData(Rows("cook", "genr", 5, 8, 186, 93, 93), kCookStereo, 2, 22050)), "c00e34b3cd9c2119106b7e2f924372ae"},
        {"cook-v5-genr-h8-s93-joint-stereo", rm(WithCodecData(Rows("cook", "genr", 5, 8, 186, 93, 93), kCookJointStereo, 2, 22050)), "c00e34b3cd9c2119106b7e2f924372ae"},
        {"cook-v4-genr-h4-s128-stereo", rm(WithCodecData(Rows("cook", "genr", 4, 4, 384, 128, 128), kCookStereo, 2, 44100)), "71601228c3a2aeef67e493ed31e15214"},
        // Int0: the rows as they stand.
        {"cook-v5-int0-h4", rm(WithCodecData(Rows("cook", "Int0", 5, 4, 240, 40, 40), kCookMono, 1, 8000)), "eb491a456e867dd0cc338941b4dfbb21"},
        // An explicit pattern: that demuxer ignores it (and reads the codec
        // data from where the pattern lies), so this MD5 is of the rows cut
        // by the pattern itself (scripts/ra_probe.py's pattern_block).
        {"cook-v5-explicit-pattern", rm(explicitPattern), "ed90be5c63c137855719154bcc22eee0"},
        // AAC: access units stripped of their framing for vbrf and vbrs,
        // with a sub-packet size of 0; whole packets for Int0.
        {"raac-vbrf-s0", rm(Aac("vbrf", AudioFileSpec::Packets::AccessUnits)), "bdcb062698a2e8f1e79dc3b11183eb72"},
        {"raac-vbrs-s0", rm(Aac("vbrs", AudioFileSpec::Packets::AccessUnits)), "bdcb062698a2e8f1e79dc3b11183eb72"},
        {"raac-int0-whole-packets", rm(Aac("Int0", AudioFileSpec::Packets::Whole)), "296d1bd7a4aa4dc7d08311a80f35c965"},
        {"lpcJ-v4-int0-packet-begins-0000", rm(Ra144()), "6f2c8f47ce65244b917e9d0d2074bf9a"},
        // Multirate: the logical stream selects physical stream 4 (cook,
        // genr, h 8, s 93) over stream 3, whose MDPRs come after the logical
        // stream's or before it. That demuxer opens both physical streams,
        // stream 4 second. An MLTI stream: the first header is served; that
        // demuxer opens a stream per header and gives every packet to the
        // first.
        {"multirate-logical-first", multirate(false), "c00e34b3cd9c2119106b7e2f924372ae", "0:a:1"},
        {"multirate-physical-first", multirate(true), "c00e34b3cd9c2119106b7e2f924372ae", "0:a:1"},
        {"mlti-first-header", [cook93, cook40] { return RealAudioMultiHeaderFile(cook93, cook40); },
         "c00e34b3cd9c2119106b7e2f924372ae", "0:a:0"},
        // RealAudio files without the container: the header, four texts,
        // the rows. Such a header holds no codec data, so cook opens in no
        // decoder; its rows still come out in genr order.
        {"ra-28_8-v4-int4-h12", ra(ra288), "fe789a135d7ac281cffe6649cb37d234", "0:a", ".ra"},
        {"ra-28_8-v5-int4-h12", ra(WithVersion(ra288, 5)), "fe789a135d7ac281cffe6649cb37d234", "0:a", ".ra"},
        {"ra-sipr-v4-flavor1-h6", ra(WithVersion(Sipro(1, 6, 152), 4)), "b9c4497d795f5be31477632e010f41cc", "0:a", ".ra"},
        {"ra-sipr-v5-flavor3-h12", ra(Sipro(3, 12, 240)), "2d3992a4614ffcf773f8763a5ec9f51e", "0:a", ".ra"},
        {"ra-cook-v4-genr-h8-s93", ra(Rows("cook", "genr", 4, 8, 186, 93, 93)), "c00e34b3cd9c2119106b7e2f924372ae", "0:a", ".ra"},
        {"ra-cook-v5-genr-h8-s93", ra(Rows("cook", "genr", 5, 8, 186, 93, 93)), "c00e34b3cd9c2119106b7e2f924372ae", "0:a", ".ra"},
        {"ra-lpcJ-v4", ra(Ra144()), "6f2c8f47ce65244b917e9d0d2074bf9a", "0:a", ".ra"},
        {"ra-lpcJ-v5", ra(WithVersion(Ra144(), 5)), "6f2c8f47ce65244b917e9d0d2074bf9a", "0:a", ".ra"},
        {"ra-dnet-v4", ra(Dnet()), "ac0763398c10d297971a99fa6a04a2f5", "0:a", ".ra", true},
    };
}

// The track's samples in the decoders' layout, back to back.
Bytes DecoderLayoutBytes(const Bytes& file) {
    OpenFile f(file);
    EXPECT_EQ(ERR_NONE, f.code);
    if (f.audio == nullptr) return {};
    EXPECT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT,
                                                    ZUREALREAD_AUDIO_LAYOUT_DECODERS));
    Bytes out;
    for (const Sample& s : FetchAll(f.audio, false)) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    return out;
}

TEST(AudioLayouts, DecoderLayoutIsWhatTheDecodersAreHanded) {
    const char* folder = std::getenv("ZUREALREAD_LAYOUT_FILES");
    for (const LayoutRow& row : Table()) {
        SCOPED_TRACE(row.name);
        const Bytes file = row.file();
        if (folder != nullptr) {
            const std::string path = std::string(folder) + "/" + row.name + row.suffix;
            FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, out) << path;
            EXPECT_EQ(file.size(), std::fwrite(file.data(), 1, file.size(), out));
            std::fclose(out);
            if (std::string(row.ffmpegMap) != "0:a") {
                FILE* map = std::fopen((std::string(folder) + "/" + row.name + ".map").c_str(), "w");
                ASSERT_NE(nullptr, map);
                std::fputs(row.ffmpegMap, map);
                std::fclose(map);
            }
        }
        Bytes got = DecoderLayoutBytes(file);
        EXPECT_FALSE(got.empty());
        if (row.swapBytePairs) {
            for (size_t i = 0; i + 1 < got.size(); i += 2) std::swap(got[i], got[i + 1]);
        }
        EXPECT_EQ(row.md5, rmprobe::Md5::Hex(got.data(), got.size()));
    }
}

}  // namespace

namespace {

// What PARAM_AUDIO_LAYOUT and PARAM_AUDIO_UNIT_SIZE answer: the layout in
// force at the open, whether the decoders' layout can be set, and the unit
// the decoders take in it.
TEST(AudioLayouts, LayoutParameterAnswers) {
    struct Case {
        const char* name;
        AudioFileSpec spec;
        uint32_t defaultLayout;
        uint32_t setDecoders;  // the answer to setting the decoders' layout
        uint32_t decoderUnit;  // PARAM_AUDIO_UNIT_SIZE once set (when it could be)
    };
    AudioFileSpec unknown = Rows("cook", "abcd", 5, 4, 40, 10, 10);
    AudioFileSpec flavorless = Sipro(1, 6, 152);
    flavorless.flavor = 4;
    const Case cases[] = {
        {"genr", Rows("cook", "genr", 5, 8, 186, 93, 93), ZUREALREAD_AUDIO_LAYOUT_PATTERN, ERR_NONE, 93},
        {"Int4", Rows("28_8", "Int4", 5, 12, 228, 38, 38), ZUREALREAD_AUDIO_LAYOUT_PATTERN, ERR_NONE, 38},
        // No sub-packet size: only the decoders' layout can cut it.
        {"Int4, version 4, no sub-packet size", Rows("28_8", "Int4", 4, 12, 228, 0, 38),
         ZUREALREAD_AUDIO_LAYOUT_DECODERS, ERR_NONE, 38},
        {"sipr", Sipro(1, 6, 152), ZUREALREAD_AUDIO_LAYOUT_PATTERN, ERR_NONE, 19},
        {"sipr of an unknown flavour", flavorless, ZUREALREAD_AUDIO_LAYOUT_PATTERN, ERR_FAILED, 19},
        {"unknown interleaver", unknown, ZUREALREAD_AUDIO_LAYOUT_PATTERN, ERR_FAILED, 10},
        {"AAC access units", Aac("vbrf", AudioFileSpec::Packets::AccessUnits), ZUREALREAD_AUDIO_LAYOUT_PATTERN,
         ERR_NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile f(RealAudioRmFile(c.spec));
        ASSERT_EQ(ERR_NONE, f.code);
        ASSERT_NE(nullptr, f.audio);
        uint32_t v = 0xABCD;
        ASSERT_EQ(ERR_NONE, zuRealReadTrackGetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT, &v));
        EXPECT_EQ(c.defaultLayout, v);
        EXPECT_EQ(c.setDecoders, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT,
                                                             ZUREALREAD_AUDIO_LAYOUT_DECODERS));
        EXPECT_EQ(ERR_INVALID_ARG, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT, 2));
        ASSERT_EQ(ERR_NONE, zuRealReadTrackGetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT, &v));
        EXPECT_EQ(c.setDecoders == ERR_NONE ? ZUREALREAD_AUDIO_LAYOUT_DECODERS : c.defaultLayout, v);
        ASSERT_EQ(ERR_NONE, zuRealReadTrackGetParameter(f.file, f.audio, PARAM_AUDIO_UNIT_SIZE, &v));
        EXPECT_EQ(c.decoderUnit, v);
    }
    // A track without a header has no layout.
    AudioFileSpec none = Rows("cook", "abcd", 5, 4, 40, 0, 10);
    OpenFile f(RealAudioRmFile(none));
    ASSERT_NE(nullptr, f.audio);
    uint32_t v = 0;
    EXPECT_EQ(ERR_WRONG_PARAM_ID, zuRealReadTrackGetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT, &v));
    EXPECT_EQ(ERR_WRONG_PARAM_ID, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT, 1));
}

// The pattern layout stays the header's pattern whatever the codec: the
// Sipro rows of one super-block come out through the generic pattern, and
// switching layouts mid-block re-cuts the block.
TEST(AudioLayouts, PatternLayoutStaysTheHeadersPattern) {
    AudioFileSpec a = Sipro(1, 6, 152);  // s = 19: 8 units a row
    a.blocks = 1;
    const std::vector<AudioPacket> packets = AudioPackets(a);
    OpenFile f(RealAudioRmFile(a));
    ASSERT_NE(nullptr, f.audio);
    const std::vector<Sample> byPattern = FetchAll(f.audio, false);
    ASSERT_EQ(6u, byPattern.size());
    // Frame 0: column 0 of rows 0, 2, 4, 1, 3, 5, then column 1 of rows 0, 2.
    const uint32_t rows[8] = {0, 2, 4, 1, 3, 5, 0, 2};
    Bytes want;
    for (uint32_t k = 0; k < 8; ++k) {
        const Bytes& row = packets[rows[k]].payload;
        want.insert(want.end(), row.begin() + (k / 6) * 19, row.begin() + (k / 6) * 19 + 19);
    }
    EXPECT_EQ(want, byPattern[0].bytes);
    ASSERT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT,
                                                    ZUREALREAD_AUDIO_LAYOUT_DECODERS));
    const Sample swapped = FetchByIndex(f.audio, false, 0);
    ASSERT_EQ(ERR_NONE, swapped.code);
    EXPECT_NE(want, swapped.bytes);
    ASSERT_EQ(ERR_NONE, zuRealReadTrackSetParameter(f.file, f.audio, PARAM_AUDIO_LAYOUT,
                                                    ZUREALREAD_AUDIO_LAYOUT_PATTERN));
    EXPECT_EQ(want, FetchByIndex(f.audio, false, 0).bytes);
}

}  // namespace
