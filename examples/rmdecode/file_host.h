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
// UTF-8), zero-terminated.
std::vector<uint16_t> WideName(const std::string& utf8);

// The callback table; the handles are FILE pointers opened read-only from
// the wide name.
const FileOperations* StdioOperations();

}  // namespace rmdecode
