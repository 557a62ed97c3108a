// The variant rules of the header walk (HeaderRules::UpToData). Their files
// are read up to the DATA chunk and no further: the DATA chunk ends the
// headers without its own header being read or its size compared with the
// file's, and no index is read (INDX, wherever it stands, is skipped by its
// size). Every chunk counts against the header count.
//
// A logical stream here does not take its own MDPR's duration: its physical
// streams supply it (the selected one's when nonzero, else the first listed
// one met with a duration).
#include "container/chunk_input.h"
#include "container/header_parser.h"
#include "io/byte_cursor.h"

namespace zurealread {

Status HeaderParser::ParseChunkUpToData() noexcept {
    ChunkInput in(headerStream, fileSize);
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.ReadTag(tag) || !in.ReadU32(size)) return Failure();
    if (size < 8 || !in.InFile()) return Failure();
    switch (tag) {
        case FourCC('D', 'A', 'T', 'A'):
            if (parsed.dataChunkOffset == 0) {
                parsed.dataChunkOffset = in.Position() - 8;
                if (!CreateDeferredTracks()) return Status::Refused;
            }
            return Status::End;
        case FourCC('P', 'R', 'O', 'P'):
            return ParseFileProperties(size) ? Status::Done : Failure();
        case FourCC('M', 'D', 'P', 'R'):
            return ParseMediaProperties(size, false) ? Status::Done : Failure();
        default:
            return SkipChunkRest(size, 8) ? Status::Done : Failure();
    }
}

}  // namespace zurealread
