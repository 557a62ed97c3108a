// PLACEHOLDER: the header chunk parser is built by its own change.
#include "reader/real_file_reader.h"

namespace zurealread {

bool RealFileReader::ParseHeaders() noexcept { return false; }
uint32_t RealFileReader::ParseChunk(bool*) noexcept { return CHUNK_FAILED; }
bool RealFileReader::CreateDeferredTracks() noexcept { return true; }
bool RealFileReader::ParseMediaProperties(uint32_t, uint32_t) noexcept { return false; }
bool RealFileReader::ParseIndex(uint32_t, uint32_t, bool*) noexcept { return false; }

}  // namespace zurealread
