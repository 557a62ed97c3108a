// A FileOperations host over C stdio, as a player on a POSIX system would
// write one: the library's 16-bit wide file names are converted to UTF-8 for
// fopen, every handle is its own FILE (the library opens one for its sample
// reads and one per background scanner, and calls them from those threads),
// and the callbacks answer exactly as the table's contract asks.
#pragma once

#include <cstdint>
#include <string>

#include "zurealread.h"

namespace rmprobe {

// UTF-8 to a zero-terminated string of UTF-16 code units. False for bytes
// that are not well-formed UTF-8 (overlong forms, surrogates, values past
// U+10FFFF, cut sequences): such a name could not be given back unchanged.
bool Utf8ToUtf16(const std::string& utf8, std::u16string* out);
// UTF-16 to UTF-8. False for an unpaired surrogate.
bool Utf16ToUtf8(const uint16_t* utf16, std::string* out);

// The callback table; it lives for the whole program.
const FileOperations* StdioFileOperations();

// A testing aid: when n > 0, every n-th seek or read call on each handle
// answers CALLBACK_RETRY without doing anything, so that the library's
// retry paths and the caller's retry loop run on a real file. Set it before
// any file is opened; handles keep the value they were opened with.
void SetRetryEvery(uint32_t n);
// The value set by SetRetryEvery, for the other hosts.
uint32_t RetryEvery();

// The size of a file by name, or false when it cannot be read.
bool FileSize(const std::string& utf8Name, uint64_t* size);

}  // namespace rmprobe
