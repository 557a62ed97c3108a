// FourCCs as the library reports them (PARAM_CODEC_FOURCC and the codec
// header records): four bytes read big-endian, the first byte the most
// significant.
#pragma once

#include <cstdint>
#include <string>

namespace zurealread_client {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// The four characters, most significant byte first; a byte that is not
// printable ASCII shows as '?', so that a hostile value cannot put control
// characters on the terminal.
inline std::string FourCCText(uint32_t value) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((value >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

}  // namespace zurealread_client
