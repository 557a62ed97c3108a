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

HeaderParser::ChunkStep HeaderParser::ParseChunkUpToData() noexcept {
    ChunkInput in(headerStream, fileSize);
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.ReadTag(tag) || !in.ReadU32(size)) return ChunkStep::Failed;
    if (size < 8 || !in.InFile()) return ChunkStep::Failed;
    switch (tag) {
        case FourCC('D', 'A', 'T', 'A'):
            if (parsed.dataChunkOffset == 0) {
                parsed.dataChunkOffset = in.Position() - 8;
                if (!CreateDeferredTracks()) return ChunkStep::Failed;
            }
            return ChunkStep::Done;
        case FourCC('P', 'R', 'O', 'P'):
            return ParseFileProperties(size) ? ChunkStep::GoOn : ChunkStep::Failed;
        case FourCC('M', 'D', 'P', 'R'):
            return ParseMediaProperties(size, false) ? ChunkStep::GoOn : ChunkStep::Failed;
        default:
            return SkipChunkRest(size, 8) ? ChunkStep::GoOn : ChunkStep::Failed;
    }
}

}  // namespace zurealread
