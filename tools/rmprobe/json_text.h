// Text that rmprobe prints, as JSON and on the terminal. The library hands
// texts over as the file stores them (the content description's title,
// author, copyright and comment carry no character set), and file names
// come from the command line, so any byte can reach these:
//   - a text that is valid UTF-8 is shown as it stands;
//   - any other text is taken as ISO-8859-1, each byte the character of
//     that number (U+0000 to U+00FF), so that no byte is lost: a JSON
//     reader gets every byte back as the code point of its value, and old
//     files, which predate UTF-8, mostly show as they were written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rmprobe {

// The text as UTF-8, by the rule above.
std::string AsUtf8(const std::string& bytes);

// A JSON string literal (quotes included) of AsUtf8(bytes): '"', '\' and
// the control characters below U+0020 escaped.
std::string JsonString(const std::string& bytes);

// AsUtf8(bytes) safe to print on a terminal: the control characters
// (U+0000 to U+001F, U+007F, and U+0080 to U+009F, which some terminals
// obey) written as \n, \r, \t or \xNN, so that a hostile text cannot move
// the cursor or change the terminal's state. A backslash stays as it is:
// Windows paths are full of them.
std::string TerminalText(const std::string& bytes);

// A JSON array of values that are JSON already (objects' Text()).
std::string JsonArray(const std::vector<std::string>& values);

// Builds one JSON object; values that the library did not give are null.
class JsonObject {
public:
    JsonObject& Raw(const char* key, const std::string& value) {
        text += text.empty() ? "{" : ",";
        text += JsonString(key) + ":" + value;
        return *this;
    }
    JsonObject& Num(const char* key, uint64_t value) { return Raw(key, std::to_string(value)); }
    JsonObject& SignedNum(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
    JsonObject& Str(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
    JsonObject& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
    JsonObject& Opt(const char* key, bool have, uint64_t value) {
        return Raw(key, have ? std::to_string(value) : "null");
    }
    std::string Text() const { return text.empty() ? "{}" : text + "}"; }

private:
    std::string text;
};

}  // namespace rmprobe
