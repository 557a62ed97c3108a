#pragma once

#include <cstdint>

namespace zurealread {

constexpr uint32_t kRealAudioMagic = 0x2E7261FD;  // ".ra\xFD"

// The first bytes of a RealAudio file without the RealMedia container (a
// ".ra" file): the stream header a RealMedia file keeps in its MDPR, then
// four texts, then the audio data to the end of the file. Offsets from the
// start of the file:
//
// Version 4
//   0    56  the fields of a version-4 stream header up to the channels
//   56    1  length L1 of the interleaver name, then the name when L1 is 4
//   next  1  length L2 of the codec FourCC, then the FourCC when L2 is 4
//   next  3  interleaved flag, 2 bytes not used
// Version 5
//   0    73  the fields of a version-5 stream header up to the 2 bytes not
//            used after the interleaved flag
// Both, then
//   next     title, author, copyright and comment: each a length byte and
//            that many bytes
//   next     the audio data
//
// Such a header has no explicit pattern and no codec data: in version 5 the
// texts begin where a stream header has its explicit-pattern flag. Players
// read the interleaver name's and the FourCC's lengths the way the stream
// header's parser does (a length byte other than 4 is followed by nothing).
struct BareRealAudioHeader {
    uint16_t version = 0;
    // The stream header's fixed fields: the bytes [0, headerBytes).
    uint32_t headerBytes = 0;
    uint32_t textOffsets[4] = {0, 0, 0, 0};
    uint32_t textLengths[4] = {0, 0, 0, 0};
    uint32_t dataOffset = 0;
};

// The most a bare header can take: the version-5 fields and four texts of
// 255 bytes with their length bytes (version 4 needs at most 69 + 1024).
constexpr uint32_t kBareRealAudioHeaderMaxBytes = 73 + 4 * 256;
// A stream header in RealMedia form made from a bare one: its fixed fields,
// and for version 5 an explicit-pattern flag of 0 and a codec data length
// of 0 after them.
constexpr uint32_t kStreamHeaderFromBareMaxBytes = 73 + 1 + 4;

// Reads the layout above from the first `length` bytes of a file (the whole
// file when it is shorter than kBareRealAudioHeaderMaxBytes). False when the
// bytes do not begin with ".ra\xFD" and a version of 4 or 5, or end inside
// the fields or the texts. Only the layout is judged here: the stream
// header's parser judges the fields.
bool ReadBareRealAudioHeader(const uint8_t* bytes, uint32_t length, BareRealAudioHeader* out) noexcept;

// Writes the stream header in RealMedia form (see
// kStreamHeaderFromBareMaxBytes) into `out`, which has room for
// kStreamHeaderFromBareMaxBytes bytes; returns its length. `bytes` are those
// ReadBareRealAudioHeader accepted.
uint32_t StreamHeaderFromBare(const uint8_t* bytes, const BareRealAudioHeader& layout, uint8_t* out) noexcept;

}  // namespace zurealread
