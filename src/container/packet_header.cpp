#include "container/packet_header.h"

#include "io/buffered_stream.h"

namespace zurealread {

bool DecodePacketHeader(const uint8_t* p, uint32_t available, PacketHeader* h) noexcept {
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

HeaderRead ReadPacketHeader(BufferedStream& stream, PacketHeader* h) noexcept {
    // The common case: the window holds the longer header, and the packet is
    // decoded in place.
    if (const uint8_t* p = stream.Peek(kPacketHeaderV1Bytes)) {
        if (!DecodePacketHeader(p, kPacketHeaderV1Bytes, h)) return HeaderRead::NotAPacket;
        stream.Consume(h->headerBytes);
        return HeaderRead::Decoded;
    }
    // Near the window's end (or the file's): the version first, since a
    // version-0 header may be the last 12 bytes of the file.
    uint8_t bytes[kPacketHeaderV1Bytes];
    if (!stream.Read(bytes, 2)) return HeaderRead::Unreadable;
    const uint16_t version = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (version > 1) return HeaderRead::NotAPacket;
    const uint32_t length = version == 1 ? kPacketHeaderV1Bytes : kPacketHeaderV0Bytes;
    if (!stream.Read(bytes + 2, length - 2)) return HeaderRead::Unreadable;
    return DecodePacketHeader(bytes, length, h) ? HeaderRead::Decoded : HeaderRead::NotAPacket;
}

namespace {

// A number field: 2 bytes with bit 14 set, else 4.
bool DecodeNumber(const uint8_t* p, uint32_t n, uint32_t* at, uint32_t* value) {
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

}  // namespace

VideoPayloadStart DecodeVideoPayloadStart(const uint8_t* p, uint32_t n, uint32_t packetMs) noexcept {
    if (n < 1) return {packetMs, false};
    const uint32_t form = p[0] >> 6;
    uint32_t at = 1;
    uint32_t length = 0;
    uint32_t value = 0;
    switch (form) {
        case 1:
            return {packetMs, true};
        case 3:
            if (DecodeNumber(p, n, &at, &length) && DecodeNumber(p, n, &at, &value)) {
                return {value, true};
            }
            return {packetMs, true};
        default:  // 0 and 2
            at = 2;  // b, then the byte s
            if (n >= 2 && DecodeNumber(p, n, &at, &length) && DecodeNumber(p, n, &at, &value)) {
                // Form 0: the piece's offset in the frame; form 2: its length.
                return {packetMs, form == 0 ? value == 0 : value == length};
            }
            return {packetMs, false};
    }
}

}  // namespace zurealread
