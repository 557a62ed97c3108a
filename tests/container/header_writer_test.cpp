// The test writer puts every field where the reader looks for it. The other
// tests trust its offsets, so they are pinned here against the layouts the
// parsers read, byte by byte.
#include <gtest/gtest.h>

#include "support/rm_writer.h"

namespace {

using namespace zutest;

// Reads big-endian, most significant byte first: bytes 0x01 0x02 give 0x0102. The bounds-checked
// at() makes a buffer that came out too short fail the test with an exception instead of reading
// past its end.
uint32_t Be16(const Bytes& b, size_t at) { return uint32_t(b.at(at)) << 8 | b.at(at + 1); }
uint32_t Be32(const Bytes& b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }
// Unlike the number readers, this does no bounds check, so the caller must know that at + n lies
// within the buffer.
std::string Text(const Bytes& b, size_t at, size_t n) {
    return std::string(b.begin() + at, b.begin() + at + n);
}

// Nearly every field gets a value of its own, so two swapped fields cannot both pass. The two
// sample rates differ by one for that reason: 22050 belongs at 50 and 22051 at 54.
TEST(RmWriterTest, RealAudio5FieldsLieAtTheirOffsets) {
    Ra5Params p;
    p.subPacketHeight = 16;
    p.frameSize = 600;
    p.subPacketSize = 200;
    p.sampleRate = 22050;
    p.actualSampleRate = 22051;
    p.bitsPerSample = 16;
    p.channels = 2;
    p.fourCC = "cook";
    p.bytesPerMinute = 123456;
    p.pattern = {0, 3, 1, 4, 2, 5};
    p.codecData = {9, 8, 7};
    const Bytes b = Ra5TypeSpecific(p);
    EXPECT_EQ(0x2E7261FDu, Be32(b, 0));
    EXPECT_EQ(5u, Be16(b, 4));
    EXPECT_EQ(5u, Be16(b, 16));
    EXPECT_EQ(0u, Be16(b, 18));
    EXPECT_EQ(123456u, Be32(b, 32));
    EXPECT_EQ(16u, Be16(b, 40));
    EXPECT_EQ(600u, Be16(b, 42));
    EXPECT_EQ(200u, Be16(b, 44));
    EXPECT_EQ(22050u, Be16(b, 50));
    EXPECT_EQ(22051u, Be16(b, 54));
    EXPECT_EQ(16u, Be16(b, 58));
    EXPECT_EQ(2u, Be16(b, 60));
    EXPECT_EQ("cook", Text(b, 66, 4));
    // The flag at 73 says a pattern follows. Its six entries take two bytes each from 74, so the
    // second entry, 3, is at 76 and the four-byte codec data length is at 74 + 12 = 86. Three
    // codec bytes then end the buffer at 93.
    EXPECT_EQ(1u, b.at(73));
    EXPECT_EQ(3u, Be16(b, 76));
    EXPECT_EQ(3u, Be32(b, 74 + 12));
    EXPECT_EQ(74u + 12 + 4 + 3, b.size());
    EXPECT_EQ(7u, b.back());

    Ra5Params plain;
    const Bytes q = Ra5TypeSpecific(plain);
    EXPECT_EQ(0u, q.at(73));
    EXPECT_EQ(78u, q.size());  // flag, then straight to the codec data length
}

// The two strings near the end each carry a length byte, so the second one's position depends on
// the first one's length. With four characters at 57 to 60, the next length byte is at 61 and its
// text at 62.
TEST(RmWriterTest, RealAudio4FieldsLieAtTheirOffsets) {
    Ra4Params p;
    p.sampleRate = 8000;
    p.bitsPerSample = 16;
    p.channels = 1;
    p.subPacketHeight = 12;
    p.frameSize = 228;
    const Bytes b = Ra4TypeSpecific(p);
    EXPECT_EQ(69u, b.size());
    EXPECT_EQ(4u, Be16(b, 4));
    EXPECT_EQ(4u, Be16(b, 16));
    EXPECT_EQ(12u, Be16(b, 40));
    EXPECT_EQ(228u, Be16(b, 42));
    EXPECT_EQ(8000u, Be16(b, 48));
    EXPECT_EQ(16u, Be16(b, 52));
    EXPECT_EQ(1u, Be16(b, 54));
    EXPECT_EQ(4u, b.at(56));
    EXPECT_EQ(4u, b.at(61));
    EXPECT_EQ("28_8", Text(b, 62, 4));

    p.interleaver = "";  // a length byte other than 4 is followed by nothing
    const Bytes c = Ra4TypeSpecific(p);
    // Dropping the four interleaver characters moves everything after them down by four: 69
    // becomes 65, the second length byte goes from 61 to 57 and its text from 62 to 58.
    EXPECT_EQ(65u, c.size());
    EXPECT_EQ(4u, c.at(57));
    EXPECT_EQ("28_8", Text(c, 58, 4));
}

TEST(RmWriterTest, RealVideoFieldsLieAtTheirOffsets) {
    RvParams p;
    p.fourCC = "RV30";
    p.width = 176;
    p.height = 144;
    // The rate is 16.16 fixed point, here 15.5. The check at offset 22 reads only the upper half,
    // the whole number 15.
    p.frameRate = 15u << 16 | 0x8000;
    p.codecData = {1, 2, 3, 4, 5};
    const Bytes b = RvTypeSpecific(p);
    EXPECT_EQ(31u, b.size());
    // The leading size counts its own four bytes as well: 26 bytes of fixed fields plus 5 of codec
    // data make 31.
    EXPECT_EQ(31u, Be32(b, 0));
    EXPECT_EQ("VIDO", Text(b, 4, 4));
    EXPECT_EQ("RV30", Text(b, 8, 4));
    EXPECT_EQ(176u, Be16(b, 12));
    EXPECT_EQ(144u, Be16(b, 14));
    EXPECT_EQ(15u, Be16(b, 22));
    EXPECT_EQ(1u, b.at(26));
}

TEST(RmWriterTest, LogicalStreamDataLayoutAndLies) {
    LogicalParams p;
    p.streams = {1, 2};
    p.dataOffsets = {0x1000, 0x2000};
    p.ruleMap = {1, 2, 2};
    p.properties = {0xAA, 0xBB};
    const Bytes b = LogicalStreamData(p);
    EXPECT_EQ(b.size(), Be32(b, 0));
    EXPECT_EQ(0u, Be16(b, 4));
    EXPECT_EQ(2u, Be16(b, 6));
    EXPECT_EQ(2u, Be16(b, 10));
    // Stream numbers come first as two-byte values, then the four-byte data offsets, so each
    // stream adds six bytes in two separate arrays. With two streams the rule count falls at 8 +
    // 12 = 20 and the third rule at 26.
    EXPECT_EQ(0x2000u, Be32(b, LogicalDataOffsetField(2, 1)));
    EXPECT_EQ(3u, Be16(b, 8 + 6 * 2));
    EXPECT_EQ(2u, Be16(b, 10 + 6 * 2 + 4));
    EXPECT_EQ(10u + 12 + 6 + 2, b.size());

    // Setting the count explicitly overrides only the number written. The arrays still hold two
    // streams, so the size stays the same while the field claims 60000.
    p.streamCount = 60000;
    const Bytes lie = LogicalStreamData(p);
    EXPECT_EQ(60000u, Be16(lie, 6));
    EXPECT_EQ(b.size(), lie.size());
}

TEST(RmWriterTest, ChunksAndPacketsRecordWhereTheyLanded) {
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(5000));
    w.Mdpr(MdprOf(3, kMimeRealVideo, RvTypeSpecific(), 4000));
    w.BeginData();
    w.Packet(PacketOf(3, 100, 0x02), VideoWholeFrame(Pattern(10)));
    w.Packet(Packet1Of(3, 140, 0, 0x01), Pattern(7));
    w.EndData();
    // The index entry needs the packet's file offset, which is already recorded here, before
    // Build() runs.
    w.Indx(IndexOf(3, {{100, w.Packets()[0].offset}}));
    const Bytes b = w.Build();

    const ChunkRecord& rmf = w.FindChunk(".RMF");
    EXPECT_EQ(0u, rmf.offset);
    EXPECT_EQ(18u, Be32(b, 4));
    // The count leaves out the .RMF chunk itself.
    EXPECT_EQ(4u, Be32(b, 14));  // PROP, MDPR, DATA, INDX
    EXPECT_EQ(18u, w.FindChunk("PROP").offset);
    EXPECT_EQ(50u, Be32(b, 22));
    EXPECT_EQ(5000u, Be32(b, 18 + 30));

    const ChunkRecord& mdpr = w.FindChunk("MDPR");
    // 68 is the 18-byte file header plus the 50-byte PROP. Inside the MDPR, both strings have a
    // one-byte length in front: "stream" fills 41 to 46, the MIME length is at 47 and its 20
    // characters end at 67, which puts the type-specific length at 68 and the data at 72.
    EXPECT_EQ(68u, mdpr.offset);
    EXPECT_EQ(3u, Be16(b, mdpr.offset + 10));
    EXPECT_EQ(4000u, Be32(b, mdpr.offset + 36));
    EXPECT_EQ(6u, b.at(mdpr.offset + 40));  // "stream"
    EXPECT_EQ(20u, b.at(mdpr.offset + 47));
    EXPECT_EQ(kMimeRealVideo, Text(b, mdpr.offset + 48, 20));
    EXPECT_EQ(34u, Be32(b, mdpr.offset + 68));
    EXPECT_EQ(mdpr.offset + 72, w.Mdprs()[0].typeSpecificOffset);
    EXPECT_EQ(mdpr.size, Be32(b, mdpr.offset + 4));
    EXPECT_EQ(72u + 34, mdpr.size);

    const ChunkRecord& data = w.FindChunk("DATA");
    EXPECT_EQ(data.offset, w.DataOffset());
    EXPECT_EQ(mdpr.offset + mdpr.size, data.offset);
    EXPECT_EQ(2u, Be32(b, data.offset + 10));  // packet count
    EXPECT_EQ(data.size, Be32(b, data.offset + 4));
    const PacketRecord& p0 = w.Packets()[0];
    const PacketRecord& p1 = w.Packets()[1];
    EXPECT_EQ(data.offset + 18, p0.offset);
    EXPECT_EQ(p0.offset + 12, p0.payloadOffset);
    // The packet length includes its header: 12 bytes of header, then a 2-byte payload prefix and
    // the 10 frame bytes. The span skips that prefix, so its offset is payloadOffset + 2.
    EXPECT_EQ(12u + 12, Be16(b, p0.offset + 2));
    EXPECT_EQ(0x02u, b.at(p0.offset + 11));
    EXPECT_EQ(0x40u, b.at(p0.payloadOffset));
    ASSERT_EQ(1u, p0.spans.size());
    EXPECT_EQ(p0.payloadOffset + 2, p0.spans[0].offset);
    EXPECT_EQ(10u, p0.spans[0].size);
    EXPECT_EQ(p0.offset + p0.length, p1.offset);
    // A version 1 packet has a 13-byte header, one more than version 0, with its flags at 12
    // instead of 11.
    EXPECT_EQ(1u, Be16(b, p1.offset));
    EXPECT_EQ(13u + 7, Be16(b, p1.offset + 2));
    EXPECT_EQ(0u, Be16(b, p1.offset + 10));
    EXPECT_EQ(1u, b.at(p1.offset + 12));
    EXPECT_EQ(p1.offset + 13, p1.payloadOffset);
    EXPECT_EQ(p1.offset + p1.length, data.offset + data.size);

    const ChunkRecord& indx = w.FindChunk("INDX");
    EXPECT_EQ(1u, Be32(b, indx.offset + 10));
    EXPECT_EQ(3u, Be16(b, indx.offset + 14));
    EXPECT_EQ(100u, Be32(b, indx.offset + 22));
    // The index points at the packet header, not at the payload. The chunk is a 20-byte header and
    // one 14-byte entry, hence 34.
    EXPECT_EQ(p0.offset, Be32(b, indx.offset + 26));
    EXPECT_EQ(indx.offset + 34, b.size());
}

// A false size applies to the chunk written just before the call, and closing the data chunk does
// not replace it with the real one.
TEST(RmWriterTest, LiesAndCuts) {
    RmWriter w;
    FileHeaderParams h;
    h.objectVersion.reset();
    h.headerCount = 1000;
    w.FileHeader(h).Prop().LieAboutSize(4);
    w.BeginData().LieAboutSize(0xFFFFFFFF);
    w.Packet(PacketOf(0, 0), Pattern(4)).EndData();
    w.Indx(IndexOf(0, {}, 1234));
    w.TruncateAt(30);
    const Bytes b = w.Build();
    EXPECT_EQ(30u, b.size());
    // Without the object version the file header shrinks from 18 to 16 bytes, so the header count
    // moves from 14 to 12 and PROP starts at 16.
    EXPECT_EQ(16u, Be32(b, 4));
    EXPECT_EQ(1000u, Be32(b, 12));
    EXPECT_EQ(4u, Be32(b, 16 + 4));
    // The cut affects only what Build() returns. Raising the limit beyond the end brings back the
    // whole file from the same writer.
    const Bytes whole = w.TruncateAt(0xFFFFFFFF).Build();
    EXPECT_EQ(0xFFFFFFFFu, Be32(whole, w.DataOffset() + 4));
    // The 1234 is a link to a further index, so this chunk is not the last of its chain.
    EXPECT_FALSE(w.FindChunk("INDX").counted);

    RmWriter counted;
    counted.FileHeader().Data(DataParams{0, std::nullopt, 99}).Data().Indx(IndexOf(0, {}, 5));
    counted.Indx(IndexOf(0, {}));
    EXPECT_EQ(2u, Be32(counted.Build(), 14));  // the chains' last links count
}

TEST(RmWriterTest, VideoPayloadForms) {
    // Number fields: narrow 291 is 0x4123, wide 65538 is 0x0001 0x0002.
    Bytes n;
    // A narrow field sets 0x4000 over a 14-bit value: 291 is 0x0123, giving 0x4123. The last
    // argument sets the top bit of a wide field, turning 0x00010002 into 0x80010002.
    PutNumberField(n, 291, false);
    PutNumberField(n, 65538, true);
    PutNumberField(n, 65538, true, true);
    EXPECT_EQ((Bytes{0x41, 0x23, 0x00, 0x01, 0x00, 0x02, 0x80, 0x01, 0x00, 0x02}), n);

    PartialParams partial;
    partial.packetCount = 11;
    partial.sLow7 = 1;
    partial.frameLength = 5000;
    const Payload form0 = VideoPartialFrame(Pattern(9), partial);
    // The packet count straddles the two bytes: 11 >> 1 = 5 goes in the first, and its low bit
    // becomes the top bit of the second, above sLow7, giving 0x81.
    EXPECT_EQ(0x05u, form0.bytes[0]);
    EXPECT_EQ(0x81u, form0.bytes[1]);
    ASSERT_EQ(1u, form0.spans.size());
    EXPECT_EQ(2u + 2 + 2 + 1, form0.spans[0].offset);
    EXPECT_EQ(11u, form0.spans[0].packetCount);
    EXPECT_EQ(form0.bytes.size(), form0.spans[0].offset + 9);

    FrameEntry a;
    a.frame = Pattern(5);
    a.timestampMs = 40;
    FrameEntry b = a;
    b.timestampMs = 80;
    b.wide = true;
    const Payload form3 = VideoMultipleFrames({a, b});
    EXPECT_EQ(0xC0u, form3.bytes[0] & 0xC0);
    ASSERT_EQ(2u, form3.spans.size());
    // One form byte, a narrow length, a narrow timestamp and one more byte put the first frame at
    // 6. The wide entry then has a 10-byte header and no form byte of its own, so its frame starts
    // at 6 + 5 + 10 = 21.
    EXPECT_EQ(1u + 2 + 2 + 1, form3.spans[0].offset);
    EXPECT_EQ(40u, *form3.spans[0].timestampMs);
    EXPECT_EQ(form3.spans[0].offset + 5 + 1 + 4 + 4 + 1, form3.spans[1].offset);
    EXPECT_EQ(form3.bytes.size(), form3.spans[1].offset + 5);

    LastPartialParams last;
    last.packetCount = 3;
    last.wide = true;
    const Payload form2 = VideoLastPartialFrame(Pattern(6), {a}, last);
    // The form bits 0x80 join 3 >> 1 = 1 to make 0x81, and the count's low bit gives 0x80 in the
    // next byte.
    EXPECT_EQ(0x81u, form2.bytes[0]);
    EXPECT_EQ(0x80u, form2.bytes[1]);
    ASSERT_EQ(2u, form2.spans.size());
    EXPECT_EQ(2u + 4 + 4 + 1, form2.spans[0].offset);
    // The second wide field holds the size of this fragment, 6. The mask removes the two top bits,
    // which are not part of the value.
    EXPECT_EQ(6u, Be32(form2.bytes, 6) & 0x3FFFFFFF);
    EXPECT_EQ(form2.spans[0].offset + 6 + 1 + 2 + 2 + 1, form2.spans[1].offset);
}

TEST(RmWriterTest, AudioUnitPayload) {
    const Payload p = AudioUnitsPayload({Pattern(100), Pattern(50)});
    EXPECT_EQ(0x00u, p.bytes[0]);
    // The unit count sits in the upper four bits, so two units give 0x20. All the two-byte lengths
    // come before the data: 2 + 2 * 2 = 6 is where the first unit starts, and the second follows
    // it directly at 106.
    EXPECT_EQ(0x20u, p.bytes[1]);
    EXPECT_EQ(100u, Be16(p.bytes, 2));
    ASSERT_EQ(2u, p.spans.size());
    EXPECT_EQ(6u, p.spans[0].offset);
    EXPECT_EQ(106u, p.spans[1].offset);
    EXPECT_EQ(156u, p.bytes.size());
}

}  // namespace
