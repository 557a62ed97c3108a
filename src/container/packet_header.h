#pragma once

#include <cstdint>

namespace zurealread {

class BufferedStream;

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
// few or the version is neither 0 nor 1.
bool DecodePacketHeader(const uint8_t* bytes, uint32_t available, PacketHeader* header) noexcept;

// Reads a header from the stream (from its window when it holds the bytes);
// false on a failed read or a version that is neither 0 nor 1. The stream
// then stands at the payload, or somewhere inside the header on failure.
bool ReadPacketHeader(BufferedStream& stream, PacketHeader* header) noexcept;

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
    void DeclareStream(uint16_t streamNumber) noexcept {
        declared[(streamNumber & 0xFF) >> 5] |= 1u << (streamNumber & 31);
        anyDeclared = true;
    }
    uint32_t FirstPacket() const noexcept { return first; }
    uint32_t DataEnd() const noexcept { return end; }

    // A header found at `offset`: its length covers at least the header and
    // ends within the data, and its stream is one the file declares. A
    // version outside 0 and 1 never decodes in the first place.
    bool Plausible(const PacketHeader& h, uint32_t offset) const noexcept {
        if (h.length < h.headerBytes || offset < first || offset > end ||
            h.length > end - offset) {
            return false;
        }
        return !anyDeclared || (declared[(h.streamNumber & 0xFF) >> 5] >> (h.streamNumber & 31) & 1) != 0;
    }

private:
    uint32_t first = 0;
    uint32_t end = UINT32_MAX;
    uint32_t declared[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool anyDeclared = false;
};

}  // namespace zurealread
