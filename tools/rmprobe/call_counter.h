// Counts the seek and read callbacks that the library makes, by forwarding
// to another host's table, apart for the reader's own handle (the sample
// reads) and the scanners' handles. rmprobe seek --count-callbacks uses it
// to show what one seek costs.
#pragma once

#include <cstdint>

#include "zurealread.h"

namespace rmprobe {

struct CallbackCounts {
    uint64_t seeks = 0;
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
};

// A table that forwards every slot to `inner` and counts seeks and reads.
// One inner table per program: set it before the first open.
const FileOperations* CountingFileOperations(const FileOperations* inner);
// Since the last reset, on handles opened with OPEN_MODE_READER (scanner
// false) or with any other mode (scanner true).
CallbackCounts CountedCallbacks(bool scanner);
void ResetCallbackCounts();

}  // namespace rmprobe
