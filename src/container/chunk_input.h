#pragma once

#include <cstdint>

#include "io/buffered_stream.h"

namespace zurealread {

// The header parsers' view of the file: the reader's header stream, bounded
// by the size the host reported. Every length taken from the file goes
// through Fits before it sizes an allocation, a read or a skip, so a crafted
// length fails here instead of walking the stream past the end of the file
// (a skip there would succeed and leave the next read to fail) or sizing a
// buffer from a number nobody checked. Fixed-width fields are read straight
// from the stream: a read past the end of the file fails by itself.
class ChunkInput {
public:
    ChunkInput(BufferedStream& in, uint32_t size) : stream(in), fileSize(size) {}

    uint32_t Position() const { return stream.Position(); }
    uint32_t FileSize() const { return fileSize; }

    // True when the position lies within the file: a host whose size
    // callback answers less than what has already been read fails here.
    bool InFile() const { return stream.Position() <= fileSize; }
    // length more bytes lie between the position and the end of the file.
    // In subtraction form, so that a length near 2^32 cannot wrap.
    bool Fits(uint32_t length) const {
        const uint32_t pos = stream.Position();
        return pos <= fileSize && length <= fileSize - pos;
    }
    // The bytes left in the file, 0 when the position lies beyond it.
    uint32_t Left() const {
        const uint32_t pos = stream.Position();
        return pos <= fileSize ? fileSize - pos : 0;
    }

    // True once a read failed: the file could not be read there, as
    // opposed to a length that Fits refused (which moves nothing).
    bool StreamFailed() const { return stream.Overrun(); }
    // Absolute repositioning within the file.
    bool SeekTo(uint32_t offset) { return offset <= fileSize && stream.Seek(offset); }

    bool Skip(uint32_t length) { return Fits(length) && stream.Skip(length); }
    bool Read(void* destination, uint32_t length) {
        return Fits(length) && stream.Read(destination, length);
    }
    bool ReadU8(uint8_t& v) { return stream.ReadU8(v); }
    bool ReadU16(uint16_t& v) { return stream.ReadU16(v); }
    bool ReadU32(uint32_t& v) { return stream.ReadU32(v); }
    // Reads a chunk tag, four bytes compared as they stand.
    bool ReadTag(uint32_t& tag) { return stream.ReadU32(tag); }

private:
    BufferedStream& stream;
    const uint32_t fileSize;
};

}  // namespace zurealread
