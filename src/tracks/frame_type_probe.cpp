#include "tracks/frame_type_probe.h"

#include <array>

#include "io/byte_cursor.h"

namespace zurealread {
namespace {

// The start-code layout codes its picture header fields as interleaved codes:
// bit pairs, most significant bit first, whose first bit is a flag (1 ends
// the code at once, 0 says one info bit follows and then another pair). A
// code with K info bits is 2K + 1 bits long.
//
// CodeTable takes up to four pairs at once. Its index is the next 8 bits of
// the stream; with those bits named b7 (first) to b0 the flags are b7, b5,
// b3, b1 and the info bits b6, b4, b2, b0. The high nibble of an entry is the
// number of bits to consume, the low nibble the info bits found in them:
//
//   b7 = 1                     0x10            one bit, the code ends
//   b7 = 0, b5 = 1             0x30 + b6       three bits, the code ends
//   b7 = b5 = 0, b3 = 1        0x50 + b6b4     five bits, the code ends
//   b7 = b5 = b3 = 0, b1 = 1   0x70 + b6b4b2   seven bits, the code ends
//   all four flags 0           0x80 + b6b4b2b0 eight bits, the code goes on
//
// An entry depends only on the bits it consumes, which is what lets the
// reader below pad a window that runs past the data with zero bits.
constexpr uint8_t CodeEntry(uint32_t index) {
    uint32_t info = 0;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        const uint32_t flagBit = 7 - 2 * pair;
        if ((index >> flagBit) & 1) return static_cast<uint8_t>((2 * pair + 1) << 4 | info);
        info = info << 1 | ((index >> (flagBit - 1)) & 1);
    }
    return static_cast<uint8_t>(0x80 | info);
}

constexpr std::array<uint8_t, 256> MakeCodeTable() {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) table[i] = CodeEntry(i);
    return table;
}

constexpr std::array<uint8_t, 256> kCodeTable = MakeCodeTable();

static_assert(kCodeTable[0x00] == 0x80 && kCodeTable[0x05] == 0x83 && kCodeTable[0x06] == 0x71 &&
                  kCodeTable[0x1B] == 0x51 && kCodeTable[0x60] == 0x31 && kCodeTable[0x80] == 0x10 &&
                  kCodeTable[0xFF] == 0x10,
              "CodeTable does not follow its rule");

// The codec version word of the codec data: bits 31-28 major, 27-20 minor.
constexpr uint32_t kCodecVersionOffset = 4;
constexpr uint32_t kMinorStartCode = 0x80;
// The first code of a start-code picture header carries at least 15 info
// bits; a shorter one means the bytes are not a picture header.
constexpr uint32_t kFirstCodeMinBits = 31;

}  // namespace

PictureCode ReadCode(const uint8_t* bytes, uint32_t length, uint32_t& bitPos) noexcept {
    if (bytes == nullptr) return {0, 0};
    const uint64_t totalBits = uint64_t(length) * 8;
    uint64_t pos = bitPos;
    uint32_t codeBits = 0;
    uint32_t value = 0;
    for (;;) {
        if (pos >= totalBits) return {0, 0};
        // The 8 bits from pos: the rest of its byte, then the leading bits of
        // the next one. Bits past the data read as 0 and are never consumed
        // (checked below), so no byte past `length` is touched.
        const uint64_t byteIndex = pos >> 3;
        const uint32_t shift = static_cast<uint32_t>(pos & 7);
        uint32_t window = uint32_t(bytes[byteIndex]) << shift;
        if (shift != 0 && byteIndex + 1 < length) window |= bytes[byteIndex + 1] >> (8 - shift);
        const uint8_t entry = kCodeTable[window & 0xFF];
        const uint32_t n = entry >> 4;
        if (n > totalBits - pos) return {0, 0};  // the code runs past the frame
        pos += n;
        codeBits += n;
        // More than 32 info bits keep only the last 32.
        value = (value << (n / 2)) | (entry & 0x0F);
        if (codeBits & 1) break;
    }
    bitPos = static_cast<uint32_t>(pos);
    return {codeBits, value};
}

int32_t Probe(PictureLayout layout, bool acceptShortStartCode, const uint8_t* bytes,
              uint32_t length) noexcept {
    if (bytes == nullptr || length == 0) return -1;
    if (layout != PictureLayout::StartCode) {
        const uint32_t shift = layout == PictureLayout::SliceTypeHigh ? 5 : 3;
        switch ((bytes[0] >> shift) & 3) {
            case 2: return 1;
            case 3: return 2;
            default: return 0;
        }
    }

    uint32_t start;
    if (acceptShortStartCode && length >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
        start = 3;
    } else if (length >= 4 && LoadU32BE(bytes) == 0x55555555u) {
        start = 4;
    } else {
        return -1;
    }
    const uint8_t* codes = bytes + start;
    const uint32_t codesLength = length - start;
    uint32_t bitPos = 0;
    const PictureCode first = ReadCode(codes, codesLength, bitPos);
    if (first.lengthBits < kFirstCodeMinBits || (first.value & 1) != 0) return -1;
    const PictureCode second = ReadCode(codes, codesLength, bitPos);
    switch (second.lengthBits) {
        case 1: return 1;
        case 3: return second.value == 1 ? 0 : -1;
        case 5: return second.value == 0 ? 2 : -1;
        default: return -1;  // includes 0: the code ran past the frame
    }
}

int32_t ProbeFrameType(const uint8_t* codecData, uint32_t codecDataLength, const uint8_t* frame,
                       uint32_t frameLength) noexcept {
    if (codecData == nullptr || codecDataLength < kCodecVersionOffset + 4) return -1;
    const uint32_t version = LoadU32BE(codecData + kCodecVersionOffset);
    const uint32_t major = version >> 28;
    const uint32_t minor = (version >> 20) & 0xFF;
    if (major == 4 && minor == 0) return Probe(PictureLayout::SliceTypeHigh, false, frame, frameLength);
    if (major == 3 && minor == 2) return Probe(PictureLayout::SliceTypeLow, false, frame, frameLength);
    if (minor == kMinorStartCode) return Probe(PictureLayout::StartCode, major == 3, frame, frameLength);
    return -1;
}

}  // namespace zurealread
