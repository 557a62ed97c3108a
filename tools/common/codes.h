// The library's return codes as the clients show them: the ERR_* name, and
// what the code means to a person when it ends an open. rmprobe and rmdecode
// both print failures through these, so that one failure reads the same in
// both tools.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "zurealread.h"

namespace zurealread_client {

// The ERR_* name of a code, or null for a code the header does not define.
inline const char* CodeName(uint32_t code) {
    switch (code) {
        case ERR_NONE: return "ERR_NONE";
        case ERR_INVALID_ARG: return "ERR_INVALID_ARG";
        case ERR_WRONG_PARAM_ID: return "ERR_WRONG_PARAM_ID";
        case ERR_END_OF_STREAM: return "ERR_END_OF_STREAM";
        case ERR_RETRY: return "ERR_RETRY";
        case ERR_UNAVAILABLE: return "ERR_UNAVAILABLE";
        case ERR_FAILED: return "ERR_FAILED";
        default: return nullptr;
    }
}

// Whether the header documents the code. Every answer of the sixteen
// functions is one of these: any other is a fault of the library.
inline bool IsDocumentedCode(uint32_t code) { return CodeName(code) != nullptr; }

// The name, or the code in hex when it has none.
inline std::string CodeText(uint32_t code) {
    if (const char* name = CodeName(code)) return name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, code);
    return text;
}

// What a failed open means, when the host has nothing more precise to say
// (see OpenFailureText in failure_text.h).
inline const char* OpenCodeMeaning(uint32_t code) {
    switch (code) {
        case ERR_UNAVAILABLE: return "cannot open the file";
        case ERR_FAILED: return "not a RealMedia file";
        case ERR_INVALID_ARG: return "the library refused the name or ran out of memory";
        default: return "cannot be opened";
    }
}

}  // namespace zurealread_client
