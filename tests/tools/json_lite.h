// Just enough JSON to read what rmprobe prints and the expected files hold:
// objects, arrays, strings (with the escapes rmprobe writes), integers,
// decimals, true, false and null. A malformed text parses as Null with ok()
// false, so a test fails on it instead of guessing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace rmprobe_test {

// Recursive-descent reader that turns a text into a tree of values. Parse hands ParseValue a
// position that every helper moves forward, and ParseValue calls itself for array items and object
// members, so a failure at any depth ends the whole parse. Each value keeps its kind beside
// separate fields for scalars, items and members, and an accessor that does not suit the kind
// returns that field's empty default. Lookups of absent keys give a Null value, so they can be
// chained without checks.
class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    static Json Parse(const std::string& text, bool* ok) {
        size_t pos = 0;
        Json value;
        bool good = ParseValue(text, &pos, &value, 0);
        // Trailing blanks are allowed, anything else is not: "{} \n" ends at the text's size, "{}
        // x" stops short of it and fails.
        SkipSpace(text, &pos);
        *ok = good && pos == text.size();
        // A failed parse may have filled part of the tree; a fresh Json drops it.
        return *ok ? value : Json();
    }

    Type type() const { return kind; }
    bool IsNull() const { return kind == Type::Null; }
    // A Bool reads as 1 or 0 here, and a decimal is cut toward zero, so 2.5 gives 2.
    int64_t Int() const { return integer; }
    double Number() const { return number; }
    const std::string& Str() const { return string; }
    const std::vector<Json>& Items() const { return items; }
    const std::vector<std::pair<std::string, Json>>& Members() const { return members; }
    bool Has(const std::string& key) const { return Find(key) != nullptr; }
    // The member's value, or a Null value when there is none.
    const Json& operator[](const std::string& key) const {
        // Static, because the caller receives a reference that must outlive this call.
        static const Json kNull;
        const Json* v = Find(key);
        return v ? *v : kNull;
    }
    // Scalars as text, for comparing a field whatever its type.
    std::string Text() const {
        switch (kind) {
            case Type::Null: return "null";
            case Type::Bool: return integer ? "true" : "false";
            // The spelling in the text, not the value: 1.0 and 1 compare as different.
            case Type::Number: return numberText;
            // The quotes keep the string "null" apart from a null; escapes are not put back.
            case Type::String: return "\"" + string + "\"";
            default: return "<composite>";
        }
    }

private:
    // With duplicate keys the first one wins. Values other than objects have no members, so
    // nothing is found in them.
    const Json* Find(const std::string& key) const {
        for (const auto& m : members) {
            if (m.first == key) return &m.second;
        }
        return nullptr;
    }

    static void SkipSpace(const std::string& t, size_t* p) {
        while (*p < t.size() && (t[*p] == ' ' || t[*p] == '\n' || t[*p] == '\r' || t[*p] == '\t')) ++*p;
    }

    // Needs the position on the opening quote and, on success, leaves it just past the closing
    // one.
    static bool ParseString(const std::string& t, size_t* p, std::string* out) {
        if (*p >= t.size() || t[*p] != '"') return false;
        ++*p;
        while (*p < t.size() && t[*p] != '"') {
            char c = t[(*p)++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (*p >= t.size()) return false;
            c = t[(*p)++];
            switch (c) {
                case '"': case '\\': case '/': *out += c; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    // The position never exceeds the size, so this subtraction cannot wrap.
                    if (t.size() - *p < 4) return false;
                    const unsigned long v = std::strtoul(t.substr(*p, 4).c_str(), nullptr, 16);
                    *p += 4;
                    if (v >= 0x80) return false;  // rmprobe escapes control characters only
                    *out += char(v);
                    break;
                }
                default: return false;
            }
        }
        // The text ran out before a closing quote.
        if (*p >= t.size()) return false;
        ++*p;
        return true;
    }

    static bool ParseValue(const std::string& t, size_t* p, Json* v, int depth) {
        // Bounds the recursion: the outermost value is depth 0, so a value inside 33 containers is
        // refused.
        if (depth > 32) return false;
        SkipSpace(t, p);
        if (*p >= t.size()) return false;
        const char c = t[*p];
        if (c == '{') {
            v->kind = Type::Object;
            ++*p;
            SkipSpace(t, p);
            // The empty object is taken here because the loop demands a key, which also makes a
            // comma before the closing brace an error.
            if (*p < t.size() && t[*p] == '}') return ++*p, true;
            for (;;) {
                std::string key;
                SkipSpace(t, p);
                if (!ParseString(t, p, &key)) return false;
                SkipSpace(t, p);
                if (*p >= t.size() || t[*p] != ':') return false;
                ++*p;
                Json member;
                if (!ParseValue(t, p, &member, depth + 1)) return false;
                v->members.emplace_back(key, std::move(member));
                SkipSpace(t, p);
                if (*p < t.size() && t[*p] == ',') { ++*p; continue; }
                if (*p < t.size() && t[*p] == '}') return ++*p, true;
                return false;
            }
        }
        if (c == '[') {
            v->kind = Type::Array;
            ++*p;
            SkipSpace(t, p);
            if (*p < t.size() && t[*p] == ']') return ++*p, true;
            for (;;) {
                Json item;
                if (!ParseValue(t, p, &item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                SkipSpace(t, p);
                if (*p < t.size() && t[*p] == ',') { ++*p; continue; }
                if (*p < t.size() && t[*p] == ']') return ++*p, true;
                return false;
            }
        }
        if (c == '"') {
            v->kind = Type::String;
            return ParseString(t, p, &v->string);
        }
        // Only the word's own length is consumed; in "nullx" the x is left for the caller to
        // reject.
        for (const char* word : {"true", "false", "null"}) {
            const std::string w = word;
            if (t.compare(*p, w.size(), w) == 0) {
                *p += w.size();
                v->kind = w == "null" ? Type::Null : Type::Bool;
                v->integer = w == "true";
                return true;
            }
        }
        const size_t start = *p;
        if (*p < t.size() && t[*p] == '-') ++*p;
        bool digits = false;
        bool integral = true;
        while (*p < t.size()) {
            const char d = t[*p];
            if (d >= '0' && d <= '9') {
                digits = true;
            } else if (d == '.' || d == 'e' || d == 'E' || d == '+' || (d == '-' && *p > start)) {
                integral = false;
            } else {
                break;
            }
            ++*p;
        }
        // Also the end for text that starts no known value, such as a lone minus or a stray
        // letter.
        if (!digits) return false;
        v->kind = Type::Number;
        v->numberText = t.substr(start, *p - start);
        v->number = std::strtod(v->numberText.c_str(), nullptr);
        // Whole numbers are read from the text, not from the double, which is inexact above 2^53:
        // 9007199254740993 stays exact here.
        v->integer = integral ? std::strtoll(v->numberText.c_str(), nullptr, 10) : int64_t(v->number);
        return true;
    }

    Type kind = Type::Null;
    int64_t integer = 0;
    double number = 0;
    std::string numberText;
    std::string string;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
};

}  // namespace rmprobe_test
