#pragma once

// A stdio FileOperations host, as a player would write one: the library
// reads every byte through these callbacks.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zurealread.h"

namespace rmdecode {

// The file name in the 16-bit wide form the library takes (UTF-16 from
// UTF-8), zero-terminated; false when the name is not UTF-8.
bool WideName(const std::string& utf8, std::vector<uint16_t>* out);

// The callback table; the handles are FILE pointers opened read-only from
// the wide name.
const FileOperations* StdioOperations();

// The errno of the last open the host refused (a directory is refused with
// EISDIR) and of the last read that failed; 0 while there was none. Read
// them after the library's call has returned.
int LastOpenErrno();
int LastReadErrno();

}  // namespace rmdecode
