// A FileOperations host over a memory-mapped file: the whole file is mapped
// read-only when a handle is opened, and the read callback is a copy from
// the mapping, bounds-checked against the file's size. No system call runs
// per seek or read, so the library's own cost shows instead of the stdio
// layer's. The mapped pages are the page cache's, not the process's own
// memory; use the stdio host to measure the library's resident memory.
#pragma once

#include "zurealread.h"

namespace rmprobe {

// The callback table; it lives for the whole program. Names are converted
// as the stdio host converts them, and the retry aid (SetRetryEvery) works
// the same way.
const FileOperations* MmapFileOperations();

}  // namespace rmprobe
