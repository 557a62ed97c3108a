// The layout of a RealAudio file without the container (where its header's
// fields end, where the texts and the data lie), and where its rows lie and
// when each plays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/real_audio_file.h"
#include "container/real_audio_frames.h"
#include "support/rm_writer.h"
#include "tracks/real_track.h"

namespace {

using namespace zutest;
using zurealread::BareRealAudioHeader;
using zurealread::RealAudioRows;

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes WithTexts(Bytes header, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
        PutU8(header, static_cast<uint32_t>(t.size()));
        PutText(header, t);
    }
    return header;
}

Bytes Version5Fields() {
    Bytes b = Ra5TypeSpecific(Ra5Params{});
    b.resize(73);
    return b;
}

TEST(RealAudioFile, HeaderLayout) {
    Ra4Params noInterleaver;
    noInterleaver.interleaver = "";  // a length byte of 0, nothing after it
    Bytes wrongVersion = WithTexts(Version5Fields(), {"", "", "", ""});
    wrongVersion[5] = 3;
    Bytes notRealAudio = WithTexts(Version5Fields(), {"", "", "", ""});
    notRealAudio[3] = 0xFE;
    Bytes cutFields = Version5Fields();
    cutFields.resize(60);
    Bytes cutText = WithTexts(Ra4TypeSpecific(), {"a", "b", "c", ""});
    cutText.back() = 10;  // the comment claims 10 bytes; none follow
    const struct {
        const char* name;
        Bytes bytes;
        bool accepted;
        uint32_t headerBytes;
        uint32_t textOffsets[4];
        uint32_t textLengths[4];
        uint32_t dataOffset;
    } cases[] = {
        {"version 4: texts after the fixed fields, data after the texts",
         Cat(WithTexts(Ra4TypeSpecific(), {"T", "AB", "", "CDE"}), {1, 2, 3}),
         true, 69, {70, 72, 75, 76}, {1, 2, 0, 3}, 79},
        {"version 4 without an interleaver name", WithTexts(Ra4TypeSpecific(noInterleaver), {"", "", "", ""}),
         true, 65, {66, 67, 68, 69}, {0, 0, 0, 0}, 69},
        {"version 5: the texts begin at 73",
         Cat(WithTexts(Version5Fields(), {"title", "", "", "x"}), Bytes(40, 7)),
         true, 73, {74, 80, 81, 82}, {5, 0, 0, 1}, 83},
        {"no data at all", WithTexts(Version5Fields(), {"", "", "", ""}), true, 73, {74, 75, 76, 77},
         {0, 0, 0, 0}, 77},
        {"cut inside the fixed fields", cutFields,
         false, 0, {}, {}, 0},
        {"cut before the last text's length", Cat(Version5Fields(), {0, 0, 0}), false, 0, {}, {}, 0},
        {"a text longer than what follows", cutText, false, 0, {}, {}, 0},
        {"version 3", wrongVersion, false, 0, {}, {}, 0},
        {"not RealAudio", notRealAudio, false, 0, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BareRealAudioHeader h;
        ASSERT_EQ(c.accepted, zurealread::ReadBareRealAudioHeader(c.bytes.data(),
                                                                  static_cast<uint32_t>(c.bytes.size()), &h));
        if (!c.accepted) continue;
        EXPECT_EQ(c.headerBytes, h.headerBytes);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.textOffsets[i], h.textOffsets[i]) << "text " << i;
            EXPECT_EQ(c.textLengths[i], h.textLengths[i]) << "text " << i;
        }
        EXPECT_EQ(c.dataOffset, h.dataOffset);
    }
}

// The header a track is built from: the fixed fields as they stand; in
// version 5 followed by no explicit pattern and a codec data length of 0,
// where the bare file has its texts.
TEST(RealAudioFile, StreamHeaderInRealMediaForm) {
    for (const Bytes& fields : {Version5Fields(), Ra4TypeSpecific()}) {
        const Bytes file = WithTexts(fields, {"abc", "d", "", "ef"});
        BareRealAudioHeader h;
        ASSERT_TRUE(zurealread::ReadBareRealAudioHeader(file.data(), static_cast<uint32_t>(file.size()), &h));
        uint8_t out[zurealread::kStreamHeaderFromBareMaxBytes];
        const uint32_t n = zurealread::StreamHeaderFromBare(file.data(), h, out);
        Bytes want = fields;
        if (h.version == 5) want.resize(78, 0);
        EXPECT_EQ(want, Bytes(out, out + n));
    }
}

RealAudioRows Rows(uint32_t start, uint32_t bytes, uint32_t rowBytes, uint32_t blockRows, uint32_t bpm) {
    RealAudioRows r;
    r.dataStart = start;
    r.dataEnd = start + bytes;
    r.rowBytes = rowBytes;
    r.blockRows = blockRows;
    r.bytesPerMinute = bpm;
    return r;
}

TEST(RealAudioFile, RowsAndTheirTimes) {
    // 28.8: rows of 228 bytes at 114 000 bytes a minute, 120 ms each, 12 a
    // super-block; the data end 5 bytes into a fourth super-block's row.
    const RealAudioRows r = Rows(100, 3 * 12 * 228 + 5, 228, 12, 114000);
    EXPECT_EQ(37u, r.Count());
    EXPECT_EQ(100u + 36 * 228, r.Offset(36));
    EXPECT_EQ(228u, r.Size(35));
    EXPECT_EQ(5u, r.Size(36));
    EXPECT_TRUE(r.EndsInsideRow());
    EXPECT_EQ(600u, r.TimeMs(5));
    EXPECT_EQ(0u, r.BlockAt(0));
    EXPECT_EQ(0u, r.BlockAt(1439));   // row 11 begins at 1320
    EXPECT_EQ(12u, r.BlockAt(1440));  // row 12 exactly
    EXPECT_EQ(36u, r.BlockAt(4320));  // the cut row's block
    EXPECT_EQ(36u, r.BlockAt(0xFFFFFFFF));
    EXPECT_FALSE(Rows(0, 2 * 228, 228, 1, 114000).EndsInsideRow());

    // Rows shorter than a millisecond share their stamps: a time finds the
    // last row stamped no later than it.
    const RealAudioRows fine = Rows(0, 10, 1, 1, 90000);  // 2/3 ms a row
    EXPECT_EQ(0u, fine.TimeMs(1));
    EXPECT_EQ(1u, fine.TimeMs(2));
    EXPECT_EQ(2u, fine.BlockAt(1));
    EXPECT_EQ(4u, fine.BlockAt(2));

    // However long the data play, no stamp reaches kNoTimestamp.
    const RealAudioRows slow = Rows(0, 0xFFFFFFFF, 1, 1, 1);
    EXPECT_EQ(0xFFFFFFFFu, slow.Count());
    EXPECT_EQ(zurealread::kNoTimestamp - 1, slow.TimeMs(0xFFFFFFFE));
    EXPECT_EQ(71582u, slow.BlockAt(0xFFFFFFFF));

    const RealAudioRows none = Rows(50, 0, 228, 12, 114000);
    EXPECT_EQ(0u, none.Count());
    EXPECT_EQ(0u, none.BlockAt(1000));
}

}  // namespace
