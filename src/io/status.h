#pragma once

#include <cstdint>

#include "zurealread.h"

namespace zurealread {

// What an internal step made of its request: the one answer the library's
// layers give one another. Only the operations the exported functions call
// (the reader's and the tracks') speak the exported codes, and they turn a
// Status into one with the functions below, because only they know what
// a failure means to their caller: a read that fails ends a sample request
// (ERR_END_OF_STREAM) but fails an open (ERR_FAILED). A step that can only
// be done or fail may answer with a bool, true being Done.
//
// Retry is no failure: whatever answered it left every position, window and
// queue as it was before the call, so that the same call can simply be
// made again.
enum class Status : uint8_t {
    Done,        // what was asked is done
    Retry,       // a file callback asked to be called again
    NotYet,      // not there yet: the entry is not scanned, or not queued
    End,         // there is no more: the data, the queue or the headers end here
    Unreadable,  // a file callback failed, or delivered fewer bytes than needed
    Malformed,   // the bytes are not what they must be
    Refused,     // the request cannot be served: the entry was given back, it
                 // exceeds what a record can say, or memory ran out
};

// A request by index or the preview's next frame.
constexpr uint32_t SampleCode(Status s) noexcept {
    switch (s) {
        case Status::Done:
            return ERR_NONE;
        case Status::Retry:
        case Status::NotYet:
            return ERR_RETRY;
        case Status::End:
        case Status::Unreadable:
            return ERR_END_OF_STREAM;
        case Status::Malformed:
        case Status::Refused:
            break;
    }
    return ERR_FAILED;
}

// A request by time: a time beyond the end of the scanned data has no
// sample, which is a failure, not the end of the stream.
constexpr uint32_t ByTimeCode(Status s) noexcept {
    return s == Status::End ? ERR_FAILED : SampleCode(s);
}

}  // namespace zurealread
