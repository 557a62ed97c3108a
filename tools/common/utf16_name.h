// File names between the UTF-8 of a command line and the library's names:
// zero-terminated strings of 16-bit wide characters (UTF-16 code units).
// Both ways refuse what could not come back unchanged, so a host never
// opens a file other than the one named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zurealread_client {

// The library refuses a name of this many UTF-16 units or more (the
// terminator not counted) with ERR_INVALID_ARG, before any callback runs.
constexpr size_t kNameUnitLimit = 260;

// UTF-8 to UTF-16 code units (out holds no terminator; c_str() gives one).
// False for bytes that are not well-formed UTF-8 (overlong forms,
// surrogates, values past U+10FFFF, cut sequences): such a name could not
// be given back unchanged.
inline bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
    out->clear();
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = uint8_t(utf8[i]);
        uint32_t cp;
        size_t extra;
        uint32_t minimum;
        if (b < 0x80) {
            cp = b;
            extra = 0;
            minimum = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (extra > n - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t c = uint8_t(utf8[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(char16_t(0xD800 + (cp >> 10)));
            out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return true;
}

// UTF-16 to UTF-8. False for an unpaired surrogate.
inline bool Utf16ToUtf8(const uint16_t* utf16, std::string* out) {
    out->clear();
    for (const uint16_t* p = utf16; *p != 0; ++p) {
        uint32_t cp = *p;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const uint32_t low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) return false;  // also stops at the terminator
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        }
        if (cp < 0x80) {
            out->push_back(char(cp));
        } else if (cp < 0x800) {
            out->push_back(char(0xC0 | cp >> 6));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(char(0xE0 | cp >> 12));
            out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(char(0xF0 | cp >> 18));
            out->push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

}  // namespace zurealread_client
