// The frame-type probe: the interleaved code reader against a bit-by-bit
// reading of the code rule, the picture layouts chosen by the codec
// version, and the bound on the frame's data length.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tracks/frame_type_probe.h"

namespace {

using zurealread::PictureCode;
using zurealread::ProbeFrameType;
using zurealread::ReadCode;

// Bytes on the heap of exactly their length, so that the sanitizer catches
// any read past them.
class ExactBytes {
public:
    // An empty vector still gets a one-byte block while length() stays 0; the copy below is
    // skipped then, since the data() of an empty vector may be null.
    explicit ExactBytes(const std::vector<uint8_t>& v)
        : size(static_cast<uint32_t>(v.size())), bytes(new uint8_t[v.empty() ? 1 : v.size()]) {
        if (!v.empty()) std::memcpy(bytes.get(), v.data(), v.size());
    }
    const uint8_t* data() const { return bytes.get(); }
    uint32_t length() const { return size; }

private:
    uint32_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

// The code rule read one bit at a time: pairs of a flag (1 ends the code)
// and, after a 0, one info bit.
PictureCode ReferenceCode(const std::vector<uint8_t>& bytes, uint32_t& bitPos) {
    // The bit count is kept in 64 bits so that multiplying the byte count by 8 cannot wrap; the
    // position is widened the same way.
    const uint64_t total = uint64_t(bytes.size()) * 8;
    // Bit 0 is the top bit of byte 0. Position 9, for example, is byte 1 shifted right by 6, its
    // second highest bit.
    auto bit = [&](uint64_t p) { return (bytes[p >> 3] >> (7 - (p & 7))) & 1; };
    uint64_t p = bitPos;
    uint32_t length = 0;
    uint32_t value = 0;
    for (;;) {
        // Running out of data returns before bitPos is written, so a code that does not end leaves
        // the caller's position where it was.
        if (p >= total) return {0, 0};
        const int flag = bit(p++);
        // Flags and info bits both count, so a finished code with n info bits has length 2n + 1.
        // The bytes 0x05 0x80 read as 00 00 01 01 1, which gives length 9 and value 3.
        ++length;
        if (flag) break;
        if (p >= total) return {0, 0};
        // The 32-bit value drops its oldest bits as it shifts, so a code with more than 32 info
        // bits keeps the last 32.
        value = value << 1 | bit(p++);
        ++length;
    }
    bitPos = static_cast<uint32_t>(p);
    return {length, value};
}

// Writes bits most significant first, and codes by their info bits.
class BitWriter {
public:
    void Bit(int b) {
        // A fresh zero byte is started at every eighth bit, so a stream that stops mid-byte is
        // padded with zero bits. A probe sees those as more data, since a frame's length is
        // counted in whole bytes.
        if (count % 8 == 0) bytes.push_back(0);
        if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        ++count;
    }
    // Puts a 0 flag before each info bit and a closing 1 after the last. Info bits 1, 1 become 0 1
    // 0 1 1; an empty list becomes the single bit 1.
    void Code(const std::vector<int>& info) {
        for (int b : info) {
            Bit(0);
            Bit(b);
        }
        Bit(1);
    }
    void Bytes(std::initializer_list<uint8_t> bs) {
        for (uint8_t b : bs)
            for (int i = 7; i >= 0; --i) Bit((b >> i) & 1);
    }
    std::vector<uint8_t> bytes;
    // Bits written so far, not bytes; its remainder modulo 8 is where the next bit lands in the
    // last byte.
    uint32_t count = 0;
};

// Each case gives the start bit and the expected end bit. Where no code can be completed, length
// and value are 0 and the end equals the start. For the window across a byte boundary, reading
// starts at bit 4: eight zero bits make four pairs, the 1 at bit 12 ends the code, and the
// position moves to 13.
TEST(ProbeReadCode, Examples) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t startBit;
        uint32_t length;
        uint32_t value;
        uint32_t endBit;
    };
    const Case cases[] = {
        {"0x0A 0x80: one window of 5 bits", {0x0A, 0x80}, 0, 5, 0, 5},
        {"0x00 0x01 0x80: windows of 8, 8 and 1 bits", {0x00, 0x01, 0x80}, 0, 17, 1, 17},
        {"table entry 0x80 for index 0x80", {0x80}, 0, 1, 0, 1},
        {"table entry 0x31 for index 0x60", {0x60}, 0, 3, 1, 3},
        {"table entry 0x51 for index 0x1B", {0x1B}, 0, 5, 1, 5},
        {"table entry 0x71 for index 0x06", {0x06}, 0, 7, 1, 7},
        {"table entry 0x83 for index 0x05, then 0x10", {0x05, 0x80}, 0, 9, 3, 9},
        {"window across a byte boundary", {0xF0, 0x0A, 0x80}, 4, 9, 0, 13},
        {"last bit of the data", {0x01}, 7, 1, 0, 8},
        {"code runs past the data", {0x00}, 0, 0, 0, 0},
        {"data end at a pair boundary, code still open", {0x01, 0x00}, 8, 0, 0, 8},
        {"data end after a flag 0", {0x00}, 7, 0, 0, 7},
        {"start past the data", {0xFF}, 8, 0, 0, 8},
        {"more than 32 info bits keep the last 32",
         {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x80},
         0, 73, 0xFFFFFFFFu, 73},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBytes b(c.bytes);
        // ReadCode takes the position by reference, so pos holds the start before the call and the
        // end after it.
        uint32_t pos = c.startBit;
        const PictureCode code = ReadCode(b.data(), b.length(), pos);
        EXPECT_EQ(c.length, code.lengthBits);
        EXPECT_EQ(c.value, code.value);
        EXPECT_EQ(c.endBit, pos);
    }
}

// Every table entry and window shape, against the rule read bit by bit,
// including codes that run past the end of the data.
TEST(ProbeReadCode, AgreesWithTheRuleReadBitByBit) {
    // The fixed seed makes mt19937 produce the same sequence on each run, so a trial number in a
    // failure message identifies the same bytes again.
    std::mt19937 random(20240611);
    for (int trial = 0; trial < 4000; ++trial) {
        // One to six bytes, with a start bit inside them, so that many codes meet the end of the
        // data.
        std::vector<uint8_t> bytes(1 + random() % 6);
        // Mostly zero bits, so that long codes are common.
        for (uint8_t& x : bytes) x = static_cast<uint8_t>(random() & random() & random());
        ExactBytes b(bytes);
        uint32_t start = random() % (bytes.size() * 8);
        uint32_t expectedPos = start;
        uint32_t pos = start;
        const PictureCode want = ReferenceCode(bytes, expectedPos);
        const PictureCode got = ReadCode(b.data(), b.length(), pos);
        ASSERT_EQ(want.lengthBits, got.lengthBits) << "trial " << trial;
        ASSERT_EQ(want.value, got.value) << "trial " << trial;
        ASSERT_EQ(expectedPos, pos) << "trial " << trial;
    }
    // Covers each possible first byte. If its four flags are all 0 the code is still open after 8
    // bits, and the top bit of 0x80 then closes it at length 9.
    for (uint32_t i = 0; i < 256; ++i) {
        const std::vector<uint8_t> bytes = {static_cast<uint8_t>(i), 0x80};
        uint32_t expectedPos = 0;
        uint32_t pos = 0;
        const PictureCode want = ReferenceCode(bytes, expectedPos);
        const PictureCode got = ReadCode(bytes.data(), 2, pos);
        ASSERT_EQ(want.lengthBits, got.lengthBits) << "byte " << i;
        ASSERT_EQ(want.value, got.value) << "byte " << i;
    }
}

// Eight bytes with the version in the last four, most significant byte first; the tests vary the
// version and leave the first four alone.
std::vector<uint8_t> CodecData(uint32_t version) {
    return {0x01, 0x08, 0x10, 0x00, uint8_t(version >> 24), uint8_t(version >> 16),
            uint8_t(version >> 8), uint8_t(version)};
}

// The frame is copied into a block of its own length, so a read beyond it shows under the
// sanitizer as well as in the result.
int32_t ProbeWith(uint32_t version, const std::vector<uint8_t>& frame) {
    const std::vector<uint8_t> codec = CodecData(version);
    ExactBytes f(frame);
    return ProbeFrameType(codec.data(), uint32_t(codec.size()), f.data(), f.length());
}

// The major version sits in the top four bits and the minor in the eight below: 0x30200000 is
// major 3, minor 2.
constexpr uint32_t kMajor4Minor0 = 0x40000000;
constexpr uint32_t kMajor3Minor2 = 0x30200000;
constexpr uint32_t kMajor3StartCode = 0x38000000;  // minor 0x80
constexpr uint32_t kMajor4StartCode = 0x48000000;

TEST(ProbeFrameType, SliceHeaderLayouts) {
    struct Case {
        uint32_t version;
        uint8_t firstByte;
        int32_t type;
    };
    // For major 4, minor 0 the type follows bits 6 and 5 of the first byte; for major 3, minor 2
    // it follows bits 4 and 3. Values 0 and 1 both mean type 0, 2 means 1 and 3 means 2. Bytes
    // such as 0x9F and 0xE7 set all the other bits to show that they have no influence.
    const Case cases[] = {
        {kMajor4Minor0, 0x00, 0}, {kMajor4Minor0, 0x20, 0}, {kMajor4Minor0, 0x40, 1},
        {kMajor4Minor0, 0x60, 2}, {kMajor4Minor0, 0x9F, 0}, {kMajor4Minor0, 0xDF, 1},
        {kMajor4Minor0, 0xFF, 2}, {kMajor3Minor2, 0x00, 0}, {kMajor3Minor2, 0x08, 0},
        {kMajor3Minor2, 0x10, 1}, {kMajor3Minor2, 0x18, 2}, {kMajor3Minor2, 0xE7, 0},
        {kMajor3Minor2, 0xF7, 1}, {kMajor3Minor2, 0xFF, 2},
        {0x40100000, 0x40, -1},  // major 4, minor 1
        {0x20000000, 0x40, -1},  // major 2, minor 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " byte " << int(c.firstByte));
        EXPECT_EQ(c.type, ProbeWith(c.version, {c.firstByte, 0x00}));
    }
}

// A start-code picture header: the start code, a code of at least 15 info
// bits whose last is 0, then the picture type code.
std::vector<uint8_t> StartCodeFrame(std::initializer_list<uint8_t> start, int firstInfoBits,
                                    int lastInfoBit, const std::vector<int>& typeBits) {
    BitWriter w;
    w.Bytes(start);
    std::vector<int> info(firstInfoBits, 1);
    // The last info bit decides whether the code's value is even or odd. The guard is needed
    // because back() on an empty vector is undefined.
    if (!info.empty()) info.back() = lastInfoBit;
    w.Code(info);
    // The type bits go in raw, not through Code, so a case can leave the second code open. With a
    // 3-byte start code and 15 info bits, 24 + 31 bits come first, so a single type bit fills byte
    // 7 exactly and no padding follows it.
    for (int b : typeBits) w.Bit(b);
    return w.bytes;
}

TEST(ProbeFrameType, StartCodeLayout) {
    struct Case {
        const char* name;
        uint32_t version;
        std::vector<uint8_t> frame;
        int32_t type;
    };
    // Accepted second codes are 1 for type 1, 011 for type 0 and 00001 for type 2; the other
    // shapes tried here give -1.
    const Case cases[] = {
        {"3-byte start code, major 3", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 15, 0, {1}), 1},
        {"4-byte start code, major 3", kMajor3StartCode,
         StartCodeFrame({0x55, 0x55, 0x55, 0x55}, 15, 0, {1}), 1},
        {"3-byte start code refused for major 4", kMajor4StartCode,
         StartCodeFrame({0, 0, 1}, 15, 0, {1}), -1},
        {"4-byte start code, major 4", kMajor4StartCode,
         StartCodeFrame({0x55, 0x55, 0x55, 0x55}, 15, 0, {1}), 1},
        {"no start code", kMajor3StartCode, StartCodeFrame({0, 0, 2}, 15, 0, {1}), -1},
        {"first code of 14 info bits", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 14, 0, {1}), -1},
        {"first code of 16 info bits", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 16, 0, {1}), 1},
        {"odd first code", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 15, 1, {1}), -1},
        {"second code 011", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 15, 0, {0, 1, 1}), 0},
        {"second code 001", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 15, 0, {0, 0, 1}), -1},
        {"second code 00001", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 15, 0, {0, 0, 0, 0, 1}), 2},
        {"second code 00011", kMajor3StartCode, StartCodeFrame({0, 0, 1}, 15, 0, {0, 0, 0, 1, 1}), -1},
        {"second code of 7 bits", kMajor3StartCode,
         StartCodeFrame({0, 0, 1}, 15, 0, {0, 0, 0, 0, 0, 0, 1}), -1},
        {"frame ends inside the second code", kMajor3StartCode,
         StartCodeFrame({0, 0, 1}, 15, 0, {0}), -1},
        {"frame ends inside the first code", kMajor3StartCode, {0, 0, 1, 0, 0}, -1},
        {"frame ends inside the start code", kMajor3StartCode, {0x55, 0x55}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.type, ProbeWith(c.version, c.frame));
    }
}

// The frame's data length bounds every read: bytes after it would complete
// the code, but belong to another frame (or to nothing).
TEST(ProbeFrameType, ReadsStopAtTheFrameLength) {
    // This frame has 24 + 31 + 5 = 60 bits in 8 bytes, and its closing flag lies in the last byte.
    // Dropping even one byte therefore leaves the second code open, so each cut must give -1.
    const std::vector<uint8_t> whole = StartCodeFrame({0, 0, 1}, 15, 0, {0, 0, 0, 0, 1});
    ASSERT_EQ(2, ProbeWith(kMajor3StartCode, whole));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> shorter(whole.begin(), whole.begin() + cut);
        const std::vector<uint8_t> codec = CodecData(kMajor3StartCode);
        // The whole frame lies in memory; only its first `cut` bytes are the frame.
        EXPECT_EQ(-1, ProbeFrameType(codec.data(), 8, whole.data(), uint32_t(cut)));
        // The same cut again in a block of its own, where an overlong read is caught even if the
        // result happens to be right.
        EXPECT_EQ(-1, ProbeWith(kMajor3StartCode, shorter));
    }
    EXPECT_EQ(-1, ProbeWith(kMajor4Minor0, {}));
    const std::vector<uint8_t> codec = CodecData(kMajor4Minor0);
    // With length 0 the null frame pointer must not be read.
    EXPECT_EQ(-1, ProbeFrameType(codec.data(), 8, nullptr, 0));
}

TEST(ProbeFrameType, CodecDataTooShortForTheVersion) {
    // The control call with all 8 bytes yields type 1, which ties the two refusals to the codec
    // data: 7 bytes cut off the end of the version, and a null pointer is refused despite its
    // stated length.
    const std::vector<uint8_t> codec = CodecData(kMajor4Minor0);
    const uint8_t frame[] = {0x40};
    EXPECT_EQ(1, ProbeFrameType(codec.data(), 8, frame, 1));
    EXPECT_EQ(-1, ProbeFrameType(codec.data(), 7, frame, 1));
    EXPECT_EQ(-1, ProbeFrameType(nullptr, 8, frame, 1));
}

}  // namespace
