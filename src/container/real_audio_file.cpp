// RealAudio files without the RealMedia container: the header's layout, and
// the reader's parse of such a file into one audio track.
#include "container/real_audio_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "container/chunk_input.h"
#include "io/byte_cursor.h"
#include "container/header_parser.h"
#include "tracks/real_audio_track.h"

namespace zurealread {
namespace {

constexpr uint32_t kVersion4FixedBytes = 56;  // up to the interleaver name's length
constexpr uint32_t kVersion5FixedBytes = 73;
constexpr uint8_t kFourCCLength = 4;
constexpr uint32_t kMsPerMinute = 60000;
constexpr uint32_t kBytesPerMinuteOffset = 32;

}  // namespace

bool ReadBareRealAudioHeader(const uint8_t* bytes, uint32_t length, BareRealAudioHeader* out) noexcept {
    if (bytes == nullptr || out == nullptr) return false;
    ByteCursor in(bytes, length);
    if (in.ReadU32() != kRealAudioMagic) return false;
    BareRealAudioHeader h;
    h.version = in.ReadU16();
    if (!in.Ok()) return false;
    if (h.version == 4) {
        in.Skip(kVersion4FixedBytes - 6);
        for (int field = 0; field < 2; ++field) {  // the interleaver name, the FourCC
            if (in.ReadU8() == kFourCCLength) in.Skip(kFourCCLength);
        }
        in.Skip(3);
    } else if (h.version == 5) {
        in.Skip(kVersion5FixedBytes - 6);
    } else {
        return false;
    }
    h.headerBytes = in.Position();
    for (int i = 0; i < 4; ++i) {
        h.textLengths[i] = in.ReadU8();
        h.textOffsets[i] = in.Position();
        in.Skip(h.textLengths[i]);
    }
    if (!in.Ok()) return false;
    h.dataOffset = in.Position();
    *out = h;
    return true;
}

uint32_t StreamHeaderFromBare(const uint8_t* bytes, const BareRealAudioHeader& layout, uint8_t* out) noexcept {
    uint32_t n = layout.headerBytes;
    if (n > kStreamHeaderFromBareMaxBytes) n = kStreamHeaderFromBareMaxBytes;  // cannot happen for an accepted header
    std::memcpy(out, bytes, n);
    if (layout.version == 5) {
        // No explicit pattern, and a codec data length of 0.
        std::memset(out + n, 0, kStreamHeaderFromBareMaxBytes - n);
        n = kStreamHeaderFromBareMaxBytes;
    }
    return n;
}

// The file begins with ".ra\xFD": its one stream is the audio whose header
// the file starts with. The header stream stands after those four bytes.
// The track gets the header in the form a RealMedia stream header has, its
// duration from the data's length at the header's bytes per minute, and the
// rows of the data (RealAudioRows) for a RealAudioFrameScanner to queue; the
// four texts become the content description. A header the track cannot
// serve (it has no frame size to cut the data by, or its packets would
// carry access-unit framing, which the data of such a file cannot hold
// apart without a packet around them) fails the parse: no track could give
// anything of the file.
bool HeaderParser::ParseRealAudioFile() noexcept {
    ChunkInput in(headerStream, fileSize);
    if (in.Position() != 4 || fileSize < 4) return false;
    const uint32_t length =
        fileSize < kBareRealAudioHeaderMaxBytes ? fileSize : kBareRealAudioHeaderMaxBytes;
    uint8_t bytes[kBareRealAudioHeaderMaxBytes];
    bytes[0] = 0x2E;
    bytes[1] = 0x72;
    bytes[2] = 0x61;
    bytes[3] = 0xFD;
    if (!in.Read(bytes + 4, length - 4)) return false;
    BareRealAudioHeader layout;
    if (!ReadBareRealAudioHeader(bytes, length, &layout)) return false;

    for (uint32_t i = 0; i < kContentTextCount; ++i) {
        ContentText& text = parsed.contentTexts[i];
        text = ContentText();
        text.present = true;
        text.length = static_cast<uint16_t>(layout.textLengths[i]);
        if (text.length != 0) {
            text.bytes.reset(new (std::nothrow) uint8_t[text.length]);
            if (!text.bytes) return false;
            std::memcpy(text.bytes.get(), bytes + layout.textOffsets[i], text.length);
        }
    }

    // The data run from the end of the texts to the end of the file.
    const uint32_t dataBytes = fileSize - layout.dataOffset;
    const uint32_t bytesPerMinute = LoadU32BE(bytes + kBytesPerMinuteOffset);
    uint64_t durationMs = bytesPerMinute == 0 ? 0 : uint64_t(dataBytes) * kMsPerMinute / bytesPerMinute;
    if (durationMs > UINT32_MAX) durationMs = UINT32_MAX;

    uint8_t streamHeader[kStreamHeaderFromBareMaxBytes];
    const uint32_t headerLength = StreamHeaderFromBare(bytes, layout, streamHeader);
    std::unique_ptr<RealAudioTrack> track(new (std::nothrow) RealAudioTrack(
        0, static_cast<uint32_t>(durationMs), streamHeader, headerLength, owner));
    if (!track) return false;
    const RealAudioHeader* header = track->Header();
    if (header == nullptr || header->frameSize == 0 || header->accessUnits) return false;
    track->dataOffset = layout.dataOffset;
    track->dataEnd = fileSize;
    RealAudioRows& rows = parsed.bareRows;
    rows = RealAudioRows();
    rows.dataStart = layout.dataOffset;
    rows.dataEnd = fileSize;
    rows.rowBytes = header->frameSize;
    rows.blockRows = track->QueuesFromKeyPackets() ? header->subPacketHeight : 1;
    rows.bytesPerMinute = header->bytesPerMinute;
    parsed.tracks[0] = std::move(track);
    parsed.trackCount = 1;
    parsed.bareAudio = true;
    return true;
}

}  // namespace zurealread
