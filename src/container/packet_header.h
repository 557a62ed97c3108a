#pragma once

#include <cstdint>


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

// A number field: 2 bytes with bit 14 set, else 4.
inline bool DecodeNumberField(const uint8_t* p, uint32_t n, uint32_t* at, uint32_t* value) noexcept {
    if (n - *at < 2) return false;
    const uint32_t v = uint32_t(p[*at]) << 8 | p[*at + 1];
    if ((v & 0x4000) != 0) {
        *value = v & 0x3FFF;
        *at += 2;
        return true;
    }
    if (n - *at < 4) return false;
    *value = (v & 0x3FFF) << 16 | uint32_t(p[*at + 2]) << 8 | p[*at + 3];
    *at += 4;
    return true;
}

// Inline: the walker decodes every video packet's start with it.
inline VideoPayloadStart DecodeVideoPayloadStart(const uint8_t* p, uint32_t n, uint32_t packetMs) noexcept {
    if (n < 1) return {packetMs, false};
    const uint32_t form = p[0] >> 6;
    uint32_t at = 1;
    uint32_t length = 0;
    uint32_t value = 0;
    switch (form) {
        case 1:
            return {packetMs, true};
        case 3:
            if (DecodeNumberField(p, n, &at, &length) && DecodeNumberField(p, n, &at, &value)) {
                return {value, true};
            }
            return {packetMs, true};
        default:  // 0 and 2
            at = 2;  // b, then the byte s
            if (n >= 2 && DecodeNumberField(p, n, &at, &length) && DecodeNumberField(p, n, &at, &value)) {
                // Form 0: the piece's offset in the frame; form 2: its length.
                return {packetMs, form == 0 ? value == 0 : value == length};
            }
            return {packetMs, false};
    }
}

// Where the packets of one DATA chunk lie and which streams the file
// declares: what the packet walker judges headers by.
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
    // The declared numbers kept whole (at most kMaxStreams).
    uint32_t StreamCount() const noexcept { return count < kMaxStreams ? count : kMaxStreams; }
    uint16_t StreamAt(uint32_t i) const noexcept { return numbers[i]; }
    static constexpr uint32_t kMaxStreams = 16;

private:
    uint32_t first = 0;
    uint32_t end = UINT32_MAX;
    uint16_t numbers[kMaxStreams] = {};
    uint32_t count = 0;
    uint32_t lowBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace zurealread
