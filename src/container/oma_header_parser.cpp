// The variant header parser of RealOmaFileReader. Its files are read up to
// the DATA chunk and no further: the DATA chunk ends the headers without its
// own header being read or its size compared with the file's, and no index
// is read (INDX, wherever it stands, is skipped by its size). Every chunk
// counts against the header count.
//
// A logical stream here does not take its own MDPR's duration: its physical
// streams supply it (the selected one's when nonzero, else the first listed
// one met with a duration).
#include "container/chunk_input.h"
#include "io/byte_cursor.h"
#include "reader/real_file_reader.h"

namespace zurealread {

uint32_t RealOmaFileReader::ParseChunk(bool* /*notCounted*/) noexcept {
    ChunkInput in(headerStream, fileSize);
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!in.ReadTag(tag) || !in.ReadU32(size)) return CHUNK_FAILED;
    if (size < 8 || !in.InFile()) return CHUNK_FAILED;
    switch (tag) {
        case FourCC('D', 'A', 'T', 'A'):
            if (dataChunkOffset == 0) {
                dataChunkOffset = in.Position() - 8;
                if (!CreateDeferredTracks()) return CHUNK_FAILED;
            }
            return CHUNK_HEADERS_DONE;
        case FourCC('P', 'R', 'O', 'P'):
            return ParseFileProperties(size) ? CHUNK_CONTINUE : CHUNK_FAILED;
        case FourCC('M', 'D', 'P', 'R'):
            return ParseMediaProperties(size, false) ? CHUNK_CONTINUE : CHUNK_FAILED;
        default:
            return SkipChunkRest(size, 8) ? CHUNK_CONTINUE : CHUNK_FAILED;
    }
}

}  // namespace zurealread
