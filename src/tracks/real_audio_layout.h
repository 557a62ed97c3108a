#pragma once

#include <cstdint>
#include <memory>

namespace zurealread {

struct RealAudioHeader;

// The two ways a RealAudio track can lay out its samples
// (PARAM_AUDIO_LAYOUT): the header's interleave pattern applied to units of
// the sub-packet size, or the layout each codec's decoders take, chosen by
// the interleaver name.
constexpr uint32_t kLayoutPattern = 0;
constexpr uint32_t kLayoutDecoders = 1;
constexpr uint32_t kLayoutCount = 2;

// How one layout makes samples. An interleaved track loads a super-block of
// h rows of F bytes (the packets in file order) and cuts frame j of it from
// `units` pieces of unitBytes: piece k is unit t = pattern[j x units + k],
// that is unit t mod units of row t / units (without a pattern, unit
// j x units + k). A track of single packets serves each packet whole.
struct AudioSampleCut {
    bool usable = false;
    // Sipro: the whole super-block (or single packet) has its nibble blocks
    // swapped before any frame is cut (SwapSiproNibbleBlocks).
    bool swapNibbleBlocks = false;
    uint32_t unitBytes = 0;
    uint32_t units = 0;
    const uint32_t* pattern = nullptr;  // the header's, or ownPattern
    std::unique_ptr<uint32_t[]> ownPattern;
    // What the codec's decoders take as one input packet, a divisor of
    // every full sample (PARAM_AUDIO_UNIT_SIZE); 0 when they take a sample
    // whole.
    uint32_t decoderUnitBytes = 0;
};

// True for the interleaver names whose packets begin with access-unit
// framing (a count of header bits, then one size per unit): "vbrf", "vbrs".
bool CarriesAccessUnits(uint32_t interleaver) noexcept;

// The generic interleave pattern of h rows of c units: each column takes the
// even rows 0, 2, 4 ... below h, then the odd rows, and the columns follow
// each other. False when the h x c entries cannot be allocated.
bool GenericPattern(uint32_t height, uint32_t units, std::unique_ptr<uint32_t[]>* out) noexcept;

// Fills the cuts of both layouts from a parsed header (h already at least
// 1) and says whether the track can serve it at all: single-packet streams
// always can; an interleaved one when at least one layout can cut its
// super-block. The cuts may point into the header's pattern.
bool PlanSampleCuts(const RealAudioHeader& header, bool singlePacket,
                    AudioSampleCut (&cuts)[kLayoutCount]) noexcept;

// Sipro's reordering of a super-block: its bytes read as nibbles, the low
// nibble of each byte first, are cut into 96 blocks of floor(2n / 96)
// nibbles (nibbles past the last block stay in place), and 38 fixed pairs
// of blocks are exchanged.
void SwapSiproNibbleBlocks(uint8_t* bytes, uint32_t length) noexcept;

// The bytes of one Sipro frame for each of the four flavours; 0 for an
// unknown flavour.
uint32_t SiproFrameBytes(uint16_t flavor) noexcept;

}  // namespace zurealread
