// PLACEHOLDER: preview mode is built by its own change.
#include "reader/real_file_reader.h"

namespace zurealread {

uint32_t RealPreviewFileReader::Open(const uint16_t* name, const FileOperations* ops) noexcept {
    const uint32_t code = OpenHeaders(name, ops);
    return code != ERR_NONE ? code : ERR_FAILED;
}
uint32_t RealPreviewFileReader::Seek(uint32_t) noexcept { return ERR_FAILED; }
uint32_t RealPreviewFileReader::NextFrame(SampleRecord*) noexcept { return ERR_INVALID_ARG; }

}  // namespace zurealread
