/*
 * Turns arbitrary bytes into text fit for JSON or for a terminal. Both JsonString and TerminalText
 * first pass their input through AsUtf8, so their loops work on valid UTF-8 and need to escape
 * only particular characters.
 */
#include "json_text.h"

#include <cstdio>

#include "common/utf16_name.h"

namespace rmprobe {
namespace {

void AppendCodePoint(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else {
        // Only U+0080 to U+00FF come here.
        out->push_back(char(0xC0 | cp >> 6));
        // The byte 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into
        // this one.
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string Hex2(const char* prefix, unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, "%s%02x", prefix, value);
    return text;
}

}  // namespace

std::string AsUtf8(const std::string& bytes) {
    std::u16string ignored;
    // The conversion serves only as a validity test; its result is dropped.
    if (zurealread_client::Utf8ToUtf16(bytes, &ignored)) return bytes;
    std::string out;
    // No byte grows to more than two.
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) AppendCodePoint(&out, c);
    return out;
}

std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : AsUtf8(bytes)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += Hex2("\\u00", c);
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + values[i];
    return list + "]";
}

std::string TerminalText(const std::string& bytes) {
    const std::string text = AsUtf8(bytes);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += Hex2("\\x", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: C2 followed by 80 to 9F in valid UTF-8.
            out += Hex2("\\x", static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace rmprobe
