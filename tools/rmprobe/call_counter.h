// Counts every callback that the library makes, by forwarding to another
// host's table: per handle (the reader's own, each scanner's), for as long
// as the program runs, so that a count taken over a window of time sees
// every handle that was open in it, closed ones and ones opened meanwhile
// included. rmprobe seek --count-callbacks uses it to show what one seek
// costs and which handle read what.
#pragma once

#include <cstdint>
#include <vector>

#include "zurealread.h"

namespace rmprobe {

struct CallbackCounts {
    uint64_t seeks = 0;
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
    uint64_t sizes = 0;
};

// One handle's counts since it was opened.
struct HandleCounts {
    uint32_t id = 0;      // 1, 2, ... in the order the handles were opened
    int32_t mode = 0;     // as passed to open: OPEN_MODE_READER or OPEN_MODE_SCANNER
    bool closed = false;
    CallbackCounts counts;
};

// A table that forwards every slot to `inner` and counts each call.
// One inner table per program: set it before the first open.
const FileOperations* CountingFileOperations(const FileOperations* inner);

// Every handle opened so far, in the order opened, with its counts now.
// Safe while the library's threads call back: each count is read once.
std::vector<HandleCounts> CountsByHandle();

// What each handle did between two snapshots of CountsByHandle: a handle
// missing from `before` was opened in between and counts from 0. Handles
// that did nothing in between are left out.
std::vector<HandleCounts> CountsBetween(const std::vector<HandleCounts>& before,
                                        const std::vector<HandleCounts>& after);

// Summed over the handles opened with OPEN_MODE_READER (scanner false) or
// with any other mode (scanner true), since the last reset.
CallbackCounts CountedCallbacks(bool scanner);
void ResetCallbackCounts();

}  // namespace rmprobe
