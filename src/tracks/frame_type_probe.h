#pragma once

#include <cstdint>

namespace zurealread {

// The two picture-header layouts a RealVideo frame can start with.
enum class PictureLayout {
    SliceTypeHigh,  // picture type in bits 6-5 of the first frame byte
    SliceTypeLow,   // picture type in bits 4-3 of the first frame byte
    StartCode,      // start code, then interleaved codes
};

// A code of the start-code layout: its length in bits and its info value.
struct PictureCode {
    uint32_t lengthBits;
    uint32_t value;
};

// Reads one interleaved code starting at bit `bitPos` (counted from the first
// byte's most significant bit) and advances bitPos past it. A code that runs
// past `length` bytes answers lengthBits 0 and leaves bitPos as it was; no
// byte at or past `length` is read.
PictureCode ReadCode(const uint8_t* bytes, uint32_t length, uint32_t& bitPos) noexcept;

// The test of the frame bytes for one layout: 0, 1, 2 or -1.
int32_t Probe(PictureLayout layout, bool acceptShortStartCode, const uint8_t* bytes,
              uint32_t length) noexcept;

// The picture type from the stream's codec data (the version word at offset
// 4) and a frame's bytes: 0, 1, 2 or -1 (-1 with fewer than 8 bytes of codec
// data).
int32_t ProbeFrameType(const uint8_t* codecData, uint32_t codecDataLength, const uint8_t* frame,
                       uint32_t frameLength) noexcept;

}  // namespace zurealread
