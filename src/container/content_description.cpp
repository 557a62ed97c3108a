// CONT, the content description: four short texts a player shows.
//
//   8   2  object version; only 0 is read, another is skipped by the size
//  10   2  title length a, then a bytes
//          author length b, then b bytes
//          copyright length c, then c bytes
//          comment length d, then d bytes
//
// The texts carry no terminator and no declared character set: they are
// kept byte for byte, as stored. Each length is checked against what is
// left of the chunk, not of the file, so a length that lies cannot reach
// into the chunk after it. A field whose length does not fit, and every
// field after it, stays absent; the fields before it are kept, and the walk
// goes on at the end of the chunk as its size gives it, as for any chunk
// skipped by size. Only the first CONT chunk counts: a file that repeats it
// keeps what it said first.
#include <cstdint>
#include <memory>
#include <new>

#include "container/chunk_input.h"
#include "container/header_parser.h"

namespace zurealread {
namespace {

constexpr uint32_t kChunkHeaderBytes = 8;
constexpr uint32_t kVersionBytes = 2;
constexpr uint32_t kLengthBytes = 2;

}  // namespace

bool HeaderParser::ParseContentDescription(uint32_t chunkSize) noexcept {
    ChunkInput in(headerStream, fileSize);
    // The body must lie within the file before any of it is read; a chunk
    // that does not fails as any chunk skipped by size does.
    if (!in.Fits(chunkSize - kChunkHeaderBytes)) return false;
    uint32_t left = chunkSize - kChunkHeaderBytes;
    if (contentSeen || left < kVersionBytes) return in.Skip(left);
    uint16_t version = 0;
    if (!in.ReadU16(version)) return false;
    left -= kVersionBytes;
    if (version != 0) return in.Skip(left);
    contentSeen = true;
    for (ContentText& text : parsed.contentTexts) {
        if (left < kLengthBytes) break;
        uint16_t length = 0;
        if (!in.ReadU16(length)) return false;
        left -= kLengthBytes;
        if (length > left) break;
        ContentText read;
        if (length != 0) {
            read.bytes.reset(new (std::nothrow) uint8_t[length]);
            if (!read.bytes) return false;
            if (!in.Read(read.bytes.get(), length)) return false;
        }
        left -= length;
        read.length = length;
        read.present = true;
        text = std::move(read);
    }
    return in.Skip(left);
}

}  // namespace zurealread
