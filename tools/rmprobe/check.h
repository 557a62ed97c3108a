// rmprobe check: for each file, whether it is intact, damaged but
// readable, or unreadable, from one read of every sample through the
// library (the library's own scan; payloads are not fingerprinted unless
// asked) and a few seeks: one line a file, or one JSON object a file.
#pragma once

#include <string>
#include <vector>

#include "zurealread.h"

namespace rmprobe {

struct CheckOptions {
    std::vector<std::string> files;
    bool json = false;
    bool md5 = false;  // an MD5 of each track's payloads
};

// The exit codes of check: every file intact; some unreadable (whatever
// the others); some damaged but readable, none unreadable.
constexpr int kCheckAllIntact = 0;
constexpr int kCheckSomeUnreadable = 1;
constexpr int kCheckSomeDamaged = 3;

// Checks every file in turn through `ops` and prints the results on
// stdout; returns the exit code.
int RunCheck(const CheckOptions& options, const FileOperations* ops);

}  // namespace rmprobe
