#pragma once

#include <cstdint>

#include "io/byte_cursor.h"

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

// What RealVideo 3 and 4 frames say of their own timing, in their first
// four bytes (bits counted from the first byte's most significant):
//
//   codec  picture type  time field
//   RV40   bits 1-2      bits 13-25
//   RV30   bits 3-4      bits 12-24
//
// Picture type 3 is a bidirectionally predicted picture (a B-frame), which
// is shown before the reference frame decoded just before it. The 13-bit
// time field counts milliseconds modulo 8192. Which layout a frame uses is
// the codec's: the FourCC, as the decoders choose by it, not the codec
// version word.
struct PictureTiming {
    bool known = false;  // a codec with these fields
    bool bidirectional = false;
    uint32_t timeField = 0;
};

constexpr uint32_t kPictureTimeModulus = 8192;

enum class TimingLayout { None, Rv30, Rv40 };

// The layout of frames of the codec with this FourCC; None for codecs
// whose frames carry no such fields.
constexpr TimingLayout TimingLayoutOf(uint32_t fourCC) noexcept {
    return fourCC == FourCC('R', 'V', '4', '0')   ? TimingLayout::Rv40
           : fourCC == FourCC('R', 'V', '3', '0') ? TimingLayout::Rv30
                                                  : TimingLayout::None;
}

// The timing of a frame whose first four bytes, big-endian, are `head`.
// Once per frame on the scanner's side: inline.
inline PictureTiming ReadPictureTiming(TimingLayout layout, uint32_t head) noexcept {
    PictureTiming t;
    if (layout == TimingLayout::None) return t;
    const uint32_t typeShift = layout == TimingLayout::Rv40 ? 29 : 27;
    const uint32_t timeShift = layout == TimingLayout::Rv40 ? 6 : 7;
    t.known = true;
    t.bidirectional = ((head >> typeShift) & 3) == 3;
    t.timeField = (head >> timeShift) & (kPictureTimeModulus - 1);
    return t;
}

}  // namespace zurealread
