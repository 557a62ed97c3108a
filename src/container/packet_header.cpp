#include "container/packet_header.h"

#include "io/buffered_stream.h"

namespace zurealread {

// Near the window's end (or the file's): the version first, since a
// version-0 header may be the last 12 bytes of the file.
HeaderRead ReadPacketHeaderSlowly(BufferedStream& stream, PacketHeader* h) noexcept {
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
