#pragma once

// Helpers shared by the io tests: a file whose every offset has a byte of
// its own, and a one-line rendering of a MemoryFile's recorded callbacks, so
// that a callback pattern is asserted whole and a mismatch reads plainly.

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_file.h"

namespace zutest {

// Byte i of the pattern; it does not repeat with any small period, so bytes
// served from the wrong offset are caught.
inline uint8_t PatternByte(uint32_t i) {
    return static_cast<uint8_t>((i * 2654435761u) >> 24 ^ i);
}

inline std::vector<uint8_t> PatternFile(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = PatternByte(i);
    return bytes;
}

// "seek 100 begin ok; read 32768 got 32768" and so on; retries and failures
// are spelt out ("read 32768 retry", "seek 5 current fail").
inline std::string Trace(const std::vector<Call>& calls) {
    std::string out;
    for (const Call& c : calls) {
        if (!out.empty()) out += "; ";
        switch (c.kind) {
            case CallKind::Open:
                out += "open mode " + std::to_string(c.a) + (c.result ? "" : " refused");
                continue;
            case CallKind::Size:
                out += "size";
                continue;
            case CallKind::Close:
                out += "close";
                continue;
            case CallKind::Seek:
                out += "seek " + std::to_string(c.a) +
                       (c.b == SEEK_ORIGIN_BEGIN     ? " begin"
                        : c.b == SEEK_ORIGIN_CURRENT ? " current"
                                                     : " origin " + std::to_string(c.b));
                out += c.result == CALLBACK_RETRY ? " retry" : c.result >= 0 ? " ok" : " fail";
                continue;
            case CallKind::Read:
                out += "read " + std::to_string(c.a);
                out += c.result == CALLBACK_RETRY ? " retry"
                       : c.result > 0             ? " got " + std::to_string(c.b)
                                                  : " fail";
                continue;
        }
    }
    return out;
}

}  // namespace zutest
