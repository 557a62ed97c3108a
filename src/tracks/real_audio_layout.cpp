// The layouts of a RealAudio track's samples: which bytes of a super-block
// make each frame, in the header's pattern or in the form each codec's
// decoders take. What the decoders take was learnt by writing files with
// marker payloads and reading back what an independent demuxer hands its
// decoders (scripts/ra_probe.py keeps those experiments).
#include "tracks/real_audio_layout.h"

#include <new>
#include <utility>

#include "io/byte_cursor.h"
#include "tracks/real_audio_track.h"

namespace zurealread {
namespace {

constexpr uint32_t kGeneric = FourCC('g', 'e', 'n', 'r');
constexpr uint32_t kInt4 = FourCC('I', 'n', 't', '4');
constexpr uint32_t kInt0 = FourCC('I', 'n', 't', '0');
constexpr uint32_t kSipro = FourCC('s', 'i', 'p', 'r');
constexpr uint32_t kVbrf = FourCC('v', 'b', 'r', 'f');
constexpr uint32_t kVbrs = FourCC('v', 'b', 'r', 's');

// Sipro's 96 nibble blocks: these 38 pairs trade places, the 20 other
// blocks stay where they are.
constexpr uint8_t kSiproSwaps[38][2] = {
    {0, 63},  {1, 22},  {2, 44},  {3, 90},  {5, 81},  {7, 31},  {8, 86},  {9, 58},
    {10, 36}, {12, 68}, {13, 39}, {14, 73}, {15, 53}, {16, 69}, {17, 57}, {19, 88},
    {20, 34}, {21, 71}, {24, 46}, {25, 94}, {26, 54}, {28, 75}, {29, 50}, {32, 70},
    {33, 92}, {35, 74}, {38, 85}, {40, 56}, {42, 87}, {43, 65}, {45, 59}, {48, 79},
    {49, 93}, {51, 89}, {55, 95}, {61, 76}, {67, 83}, {77, 80}};
constexpr uint32_t kSiproBlocks = 96;

// The frame sizes of Sipro's flavours 0 to 3 (6.5, 5, 8.5 and 16 kbit/s).
constexpr uint8_t kSiproFrameBytes[4] = {29, 19, 37, 20};

uint8_t Nibble(const uint8_t* p, uint32_t i) { return (i & 1) != 0 ? p[i >> 1] >> 4 : p[i >> 1] & 0x0F; }

void SetNibble(uint8_t* p, uint32_t i, uint8_t v) {
    uint8_t& b = p[i >> 1];
    b = (i & 1) != 0 ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
}

void Identity(AudioSampleCut& cut, uint32_t frameBytes) {
    cut.usable = true;
    cut.unitBytes = frameBytes;
    cut.units = 1;
    cut.pattern = nullptr;
}

void CopyCut(const AudioSampleCut& from, AudioSampleCut& to) {
    to.usable = from.usable;
    to.swapNibbleBlocks = from.swapNibbleBlocks;
    to.unitBytes = from.unitBytes;
    to.units = from.units;
    to.pattern = from.pattern;
    to.decoderUnitBytes = from.decoderUnitBytes;
}

}  // namespace

bool CarriesAccessUnits(uint32_t interleaver) noexcept { return interleaver == kVbrf || interleaver == kVbrs; }

bool GenericPattern(uint32_t height, uint32_t units, std::unique_ptr<uint32_t[]>* out) noexcept {
    const uint32_t n = height * units;
    out->reset(n == 0 ? nullptr : new (std::nothrow) uint32_t[n]);
    if (n != 0 && !*out) return false;
    // (A height of 1 has no odd rows: its pattern is 0, 1, ..., c - 1.)
    uint32_t row = 0;
    uint32_t column = 0;
    bool oddPass = false;
    for (uint32_t i = 0; i < n; ++i) {
        (*out)[i] = row * units + column;
        row += 2;
        if (row >= height) {
            if (!oddPass && height > 1) {
                row = 1;
                oddPass = true;
            } else {
                row = 0;
                oddPass = false;
                ++column;
            }
        }
    }
    return true;
}

uint32_t SiproFrameBytes(uint16_t flavor) noexcept { return flavor < 4 ? kSiproFrameBytes[flavor] : 0; }

void SwapSiproNibbleBlocks(uint8_t* bytes, uint32_t length) noexcept {
    // 2 x length nibbles; computed in 64 bits so that no length wraps.
    const auto blockNibbles = static_cast<uint32_t>(uint64_t(length) * 2 / kSiproBlocks);
    if (blockNibbles == 0) return;
    for (const auto& pair : kSiproSwaps) {
        uint32_t a = pair[0] * blockNibbles;
        uint32_t b = pair[1] * blockNibbles;
        if (blockNibbles % 2 == 0) {
            // Whole bytes on both sides: every block starts on a byte.
            for (uint32_t k = 0; k < blockNibbles / 2; ++k) std::swap(bytes[a / 2 + k], bytes[b / 2 + k]);
            continue;
        }
        for (uint32_t k = 0; k < blockNibbles; ++k, ++a, ++b) {
            const uint8_t x = Nibble(bytes, a);
            SetNibble(bytes, a, Nibble(bytes, b));
            SetNibble(bytes, b, x);
        }
    }
}

// The pattern layout is the header's pattern (generic unless the header
// gives one) over units of the sub-packet size s. The decoders' layout
// follows the interleaver name:
//   genr  the same as the pattern layout; the decoders take s-byte units;
//   Int4  units of the coded frame size u (c = F / u a row): output unit k
//         is unit k / h of row k mod h, that is each unit position of the
//         rows 0 ... h-1 in turn; the decoders take u-byte units;
//   sipr  the rows in file order with Sipro's nibble blocks swapped; the
//         decoders take frames of the flavour's size;
//   Int0  the rows in file order, each taken whole.
// A header with an explicit pattern is cut by its pattern in both layouts:
// the file says how it was interleaved. Any other name has no known
// decoders' layout when h > 1. A single-packet stream is served packet by
// packet in both, Sipro's packets swapped as a super-block of one row.
bool PlanSampleCuts(const RealAudioHeader& h, bool singlePacket, AudioSampleCut (&cuts)[kLayoutCount]) noexcept {
    AudioSampleCut& byPattern = cuts[kLayoutPattern];
    AudioSampleCut& forDecoders = cuts[kLayoutDecoders];
    const uint32_t frameBytes = h.frameSize;
    const uint32_t unit = h.subPacketSize;
    const bool unitsFit = unit != 0 && frameBytes >= unit && frameBytes % unit == 0;
    const uint32_t siproUnit = SiproFrameBytes(h.codecFlavor);
    const bool siproFits = siproUnit != 0 && frameBytes % siproUnit == 0;
    const uint32_t coded = h.codedFrameSize;
    const bool codedFits = coded != 0 && frameBytes >= coded && frameBytes % coded == 0;

    if (singlePacket) {
        byPattern.usable = true;
        forDecoders.usable = true;
        if (h.accessUnits) return true;
        switch (h.interleaver) {
            case kGeneric:
                forDecoders.decoderUnitBytes = unitsFit ? unit : 0;
                break;
            case kSipro:
                forDecoders.usable = siproUnit != 0;
                forDecoders.swapNibbleBlocks = true;
                forDecoders.decoderUnitBytes = siproFits ? siproUnit : 0;
                break;
            case kInt4:
                forDecoders.decoderUnitBytes = codedFits ? coded : 0;
                break;
            default:
                break;
        }
        return true;
    }

    const uint32_t height = h.subPacketHeight;
    if (unitsFit && h.pattern) {
        byPattern.usable = true;
        byPattern.unitBytes = unit;
        byPattern.units = frameBytes / unit;
        byPattern.pattern = h.pattern.get();
        byPattern.decoderUnitBytes = unit;
    }
    if (h.explicitPattern) {
        CopyCut(byPattern, forDecoders);
        return byPattern.usable;
    }
    switch (h.interleaver) {
        case kGeneric:
            CopyCut(byPattern, forDecoders);
            break;
        case kInt4: {
            if (!codedFits) break;
            const uint32_t units = frameBytes / coded;
            const uint32_t n = height * units;  // at most F x h: bounded by the work buffer
            forDecoders.ownPattern.reset(new (std::nothrow) uint32_t[n]);
            if (!forDecoders.ownPattern) break;
            for (uint32_t k = 0; k < n; ++k) forDecoders.ownPattern[k] = (k % height) * units + k / height;
            forDecoders.usable = true;
            forDecoders.unitBytes = coded;
            forDecoders.units = units;
            forDecoders.pattern = forDecoders.ownPattern.get();
            forDecoders.decoderUnitBytes = coded;
            break;
        }
        case kSipro:
            if (!siproFits) break;
            Identity(forDecoders, frameBytes);
            forDecoders.swapNibbleBlocks = true;
            forDecoders.decoderUnitBytes = siproUnit;
            break;
        case kInt0:
            Identity(forDecoders, frameBytes);
            break;
        default:
            break;
    }
    return byPattern.usable || forDecoders.usable;
}

}  // namespace zurealread
