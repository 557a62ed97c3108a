#pragma once

#include <cstdint>

#include "io/buffered_stream.h"

namespace zurealread {

// Packet header, big-endian:
//   0  2  version: 0 or 1; anything else (the tag of the next chunk) is no packet
//   2  2  length of the whole packet, header included
//   4  2  stream number; its low byte selects the track
//   6  4  timestamp, ms
//   version 0: 10 1 packet group (unused), 11 1 flags (0x02: key packet)
//   version 1: 10 2 rule number (0: key packet), 12 1 rule flags
// The payload follows at 12 (version 0) or 13 (version 1). The tracks get
// the flags byte with bit 7 (0x80) set for a key packet.
struct PacketHeader {
    uint16_t version = 0;
    uint16_t length = 0;
    uint16_t streamNumber = 0;
    uint32_t timestampMs = 0;
    uint8_t flags = 0;
    uint8_t headerBytes = 0;
};

constexpr uint32_t kPacketHeaderV0Bytes = 12;
constexpr uint32_t kPacketHeaderV1Bytes = 13;
constexpr uint8_t kPacketKeyFlag = 0x80;

// Decodes a header from `available` bytes in memory; false when they are too
// few or the version is neither 0 nor 1. Inline: the scan decodes every
// packet's header with it.
inline bool DecodePacketHeader(const uint8_t* p, uint32_t available, PacketHeader* h) noexcept {
    if (available < kPacketHeaderV0Bytes) return false;
    h->version = static_cast<uint16_t>(p[0] << 8 | p[1]);
    if (h->version > 1) return false;
    h->length = static_cast<uint16_t>(p[2] << 8 | p[3]);
    h->streamNumber = static_cast<uint16_t>(p[4] << 8 | p[5]);
    h->timestampMs = uint32_t(p[6]) << 24 | uint32_t(p[7]) << 16 | uint32_t(p[8]) << 8 | p[9];
    if (h->version == 0) {
        h->flags = p[11];
        if ((h->flags & 0x02) != 0) h->flags |= kPacketKeyFlag;
        h->headerBytes = kPacketHeaderV0Bytes;
        return true;
    }
    if (available < kPacketHeaderV1Bytes) return false;
    const uint16_t rule = static_cast<uint16_t>(p[10] << 8 | p[11]);
    h->flags = p[12];
    if (rule == 0) h->flags |= kPacketKeyFlag;
    h->headerBytes = kPacketHeaderV1Bytes;
    return true;
}

// Reads a header from the stream (from its window when it holds the bytes).
// Decoded: the stream stands at the payload. NotAPacket: the bytes were read
// and are no header (a version that is neither 0 nor 1). Unreadable: the
// bytes are not there (the end of the file, a read that failed). The stream
// then stands somewhere inside the header.
enum class HeaderRead { Decoded, NotAPacket, Unreadable };
HeaderRead ReadPacketHeaderSlowly(BufferedStream& stream, PacketHeader* header) noexcept;
// The common case, inline: the window holds the longer header, and the
// packet is decoded in place.
inline HeaderRead ReadPacketHeader(BufferedStream& stream, PacketHeader* header) noexcept {
    if (const uint8_t* p = stream.Peek(kPacketHeaderV1Bytes)) {
        if (!DecodePacketHeader(p, kPacketHeaderV1Bytes, header)) return HeaderRead::NotAPacket;
        stream.Consume(header->headerBytes);
        return HeaderRead::Decoded;
    }
    return ReadPacketHeaderSlowly(stream, header);
}

// The start of a RealVideo payload (its layout is at the scanner's payload
// parser): whether the packet begins a frame, and the timestamp its first
// frame gets. Forms 1 (whole) and 3 (several whole frames, the first with a
// timestamp of its own) begin one; form 0 (a piece) only when it is the
// piece at offset 0; form 2 (a frame's last piece) only when that piece is
// the whole frame, as some writers send every frame that fits in a packet.
// The first `available` payload bytes are enough from 10 on.
struct VideoPayloadStart {
    uint32_t timestampMs;
    bool beginsFrame;
};
constexpr uint32_t kVideoPayloadStartBytes = 10;
VideoPayloadStart DecodeVideoPayloadStart(const uint8_t* payload, uint32_t available,
                                          uint32_t packetMs) noexcept;

// What a packet of one DATA chunk must look like. The scanner asks it of
// every header, and whoever looks for packets in bytes of unknown meaning
// (the seek's probes, the resynchronisation after damage) asks it of every
// candidate offset, so both agree on what a packet is.
class PacketRule {
public:
    // The packets lie in [firstPacket, dataEnd). Streams declared by the
    // file's headers are added one by one; a rule with none accepts any.
    void SetRange(uint32_t firstPacket, uint32_t dataEnd) noexcept {
        first = firstPacket;
        end = dataEnd;
    }
    // The numbers are kept whole, up to kMaxStreams of them; a file that
    // declares more is judged by their low bytes, as the tracks select.
    void DeclareStream(uint16_t streamNumber) noexcept {
        lowBytes[(streamNumber & 0xFF) >> 5] |= 1u << (streamNumber & 31);
        if (count < kMaxStreams) {
            numbers[count] = streamNumber;
        }
        ++count;
    }
    uint32_t FirstPacket() const noexcept { return first; }
    bool Declared(uint16_t streamNumber) const noexcept {
        if (count == 0) return true;
        if (count > kMaxStreams) return (lowBytes[(streamNumber & 0xFF) >> 5] >> (streamNumber & 31) & 1) != 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (numbers[i] == streamNumber) return true;
        }
        return false;
    }
    uint32_t DataEnd() const noexcept { return end; }

    // A header found at `offset`: its length covers at least the header and
    // ends within the data, and its stream is one the file declares. A
    // version outside 0 and 1 never decodes in the first place.
    bool Plausible(const PacketHeader& h, uint32_t offset) const noexcept {
        if (h.length < h.headerBytes || offset < first || offset > end ||
            h.length > end - offset) {
            return false;
        }
        return Declared(h.streamNumber);
    }

private:
    static constexpr uint32_t kMaxStreams = 16;
    uint32_t first = 0;
    uint32_t end = UINT32_MAX;
    uint16_t numbers[kMaxStreams] = {};
    uint32_t count = 0;
    uint32_t lowBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace zurealread
