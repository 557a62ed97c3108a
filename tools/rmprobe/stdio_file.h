// A FileOperations host over C stdio, as a player on a POSIX system would
// write one: the library's 16-bit wide file names are converted to UTF-8 for
// fopen, every handle is its own FILE (the library opens one for its sample
// reads and one per background scanner, and calls them from those threads),
// and the callbacks answer exactly as the table's contract asks.
#pragma once

#include <cstdint>
#include <string>

#include "common/utf16_name.h"
#include "zurealread.h"

namespace rmprobe {

// The name conversion every client shares (common/utf16_name.h).
using zurealread_client::Utf16ToUtf8;
using zurealread_client::Utf8ToUtf16;

// The callback table; it lives for the whole program.
const FileOperations* StdioFileOperations();

// A testing aid: when n > 0, every n-th seek or read call on each handle
// answers CALLBACK_RETRY without doing anything, so that the library's
// retry paths and the caller's retry loop run on a real file. Set it before
// any file is opened; handles keep the value they were opened with.
void SetRetryEvery(uint32_t n);
// The value set by SetRetryEvery, for the other hosts.
uint32_t RetryEvery();

// What the hosts' callbacks saw fail, kept for the message the tool prints:
// the errno of the last open they refused (a directory is refused with
// EISDIR, as reading one would fail) and of the last read that failed. 0
// while there was none. Any thread may set them; main reads them once the
// library's call has returned.
int LastOpenErrno();
int LastReadErrno();
void KeepOpenErrno(int error);
void KeepReadErrno(int error);

// The size of a file by name, or false when it cannot be read.
bool FileSize(const std::string& utf8Name, uint64_t* size);

}  // namespace rmprobe
