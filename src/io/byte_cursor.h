#pragma once

#include <cstdint>

namespace zurealread {

// Reads big-endian fields from bytes already in memory (a type-specific
// header, a codec header). Every read checks what remains. The first
// shortfall sticks: later reads return 0 without moving, so a run of reads
// needs one Ok() at the end.
class ByteCursor {
public:
    ByteCursor(const uint8_t* bytes, uint32_t length) : data(bytes), size(bytes ? length : 0) {}

    bool Ok() const { return !failed; }
    uint32_t Position() const { return pos; }
    uint32_t Remaining() const { return size - pos; }

    uint8_t ReadU8() { return Need(1) ? data[pos++] : 0; }
    uint16_t ReadU16() {
        const uint8_t* p = Bytes(2);
        return p ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
    }
    uint32_t ReadU32() {
        const uint8_t* p = Bytes(4);
        return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
    }
    bool Skip(uint32_t n) { return Bytes(n) != nullptr || n == 0; }

    // A view of the next n bytes, or null. The view dies with the buffer.
    const uint8_t* Bytes(uint32_t n) {
        if (!Need(n)) return nullptr;
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    }

private:
    bool Need(uint32_t n) {
        if (failed || n > size - pos) failed = true;  // pos + n could wrap; this cannot
        return !failed;
    }

    const uint8_t* data;
    uint32_t size;
    uint32_t pos = 0;
    bool failed = false;
};

// [offset, offset + length) lies inside [0, limit), decided without forming
// offset + length, which wraps on a crafted file.
constexpr bool FitsWithin(uint32_t offset, uint32_t length, uint32_t limit) {
    return offset <= limit && length <= limit - offset;
}

constexpr uint32_t LoadU32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint8_t(d);
}

}  // namespace zurealread
