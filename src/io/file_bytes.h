#pragma once

#include <cstdint>

#include "io/status.h"

namespace zurealread {

// What a track needs of the file: the bytes of a sample, read at a
// position through the reader's own handle. ReaderBase is the one source;
// a track sees nothing else of the reader.
class FileBytes {
public:
    // Reads up to *length bytes at `position` into `buffer`; *length holds
    // the bytes wanted on entry and those delivered on return. One ReadAt of
    // ReaderBase (its answers and their meaning are written there).
    virtual Status ReadAt(void* buffer, uint32_t position, uint32_t* length) noexcept = 0;

protected:
    FileBytes() noexcept = default;
    ~FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
};

}  // namespace zurealread
