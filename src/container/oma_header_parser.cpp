// PLACEHOLDER: the variant header parser is built by its own change.
#include "reader/real_file_reader.h"

namespace zurealread {

uint32_t RealOmaFileReader::ParseChunk(bool*) noexcept { return CHUNK_FAILED; }

}  // namespace zurealread
