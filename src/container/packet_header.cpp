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

bool ReadPacketHeader(BufferedStream& stream, PacketHeader* h) noexcept {
    // The common case: the window holds the longer header, and the packet is
    // decoded in place.
    if (const uint8_t* p = stream.Peek(kPacketHeaderV1Bytes)) {
        if (!DecodePacketHeader(p, kPacketHeaderV1Bytes, h)) return false;
        stream.Consume(h->headerBytes);
        return true;
    }
    // Near the window's end (or the file's): the version first, since a
    // version-0 header may be the last 12 bytes of the file.
    uint8_t bytes[kPacketHeaderV1Bytes];
    if (!stream.Read(bytes, kPacketHeaderV0Bytes)) return false;
    const uint16_t version = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (version == 1 && !stream.Read(bytes + kPacketHeaderV0Bytes, 1)) return false;
    return DecodePacketHeader(bytes, version == 1 ? kPacketHeaderV1Bytes : kPacketHeaderV0Bytes, h);
}

}  // namespace zurealread
