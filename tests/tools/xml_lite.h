// Just enough XML to hold rmprobe plot's SVG to the rules a viewer needs:
// one root element, every tag closed in order, attributes quoted and unique,
// '<' never and '&' only as a known entity in text and values. It keeps the
// elements with their attributes so that a test can count marks and read
// texts. Declarations and comments are skipped; DOCTYPE and CDATA are
// refused, since the writer makes neither.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace rmprobe_test {

// One element as Parse stored it. A parent stands before its children in the list, so depth, 0 for
// the root, tells the nesting: a root a holding one child b gives a at 0, then b at 1.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // the text directly inside, entities left as written
    int depth = 0;
};

// A recursive-descent parser over one string. Parse sets the cursor pos to 0 and the helpers move
// it forward; those that can refuse input return false through Fail, and the callers hand that
// straight back, so Error() reports the first problem met. The results are copies and can be read
// after the document is gone.
class XmlLite {
public:
    // True when `doc` is well-formed; else false with the reason and the
    // byte offset in Error().
    bool Parse(const std::string& doc) {
        text = &doc;
        pos = 0;
        elements.clear();
        error.clear();
        Space();
        if (doc.compare(pos, 5, "<?xml") == 0) {
            const size_t end = doc.find("?>", pos);
            if (end == std::string::npos) return Fail("declaration never ends");
            pos = end + 2;
        }
        SkipMisc();
        if (!Element(0)) return false;
        SkipMisc();
        if (pos != doc.size()) return Fail("content after the root element");
        return true;
    }
    const std::string& Error() const { return error; }
    // After a failed Parse this still holds the elements whose start tag was read before the
    // failure, so check Parse's result before counting.
    const std::vector<XmlElement>& Elements() const { return elements; }
    // The elements named `name` whose attribute `key` is `value` (any
    // value when key is empty).
    size_t Count(const std::string& name, const std::string& key = "", const std::string& value = "") const {
        size_t n = 0;
        for (const XmlElement& e : elements) {
            if (e.name != name) continue;
            if (key.empty()) {
                ++n;
            } else {
                const auto it = e.attributes.find(key);
                if (it != e.attributes.end() && it->second == value) ++n;
            }
        }
        return n;
    }

private:
    // Returns false so that a check can fail and return in one statement. The offset is where the
    // cursor stands, which may be past the start of the offending piece: for a mismatched end tag
    // it is just after the name.
    bool Fail(const std::string& why) {
        error = why + " at byte " + std::to_string(pos);
        return false;
    }
    const std::string& T() const { return *text; }
    void Space() {
        while (pos < T().size() && (T()[pos] == ' ' || T()[pos] == '\n' || T()[pos] == '\t' || T()[pos] == '\r')) ++pos;
    }
    // Reports nothing itself: at a comment without an end it stops with pos on its first byte, and
    // the caller then fails, in Element before the root or on the content check after it.
    void SkipMisc() {
        for (;;) {
            Space();
            if (T().compare(pos, 4, "<!--") != 0) return;
            const size_t end = T().find("-->", pos + 4);
            if (end == std::string::npos) return;
            pos = end + 3;
        }
    }
    static bool NameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == ':' || c == '.';
    }
    bool Name(std::string* out) {
        const size_t start = pos;
        while (pos < T().size() && NameChar(T()[pos])) ++pos;
        // NameChar also accepts digits and '-', which may not begin a name, so the first byte is
        // checked again here.
        if (pos == start || (T()[start] >= '0' && T()[start] <= '9') || T()[start] == '-') return Fail("bad name");
        *out = T().substr(start, pos - start);
        return true;
    }
    // An entity reference at pos ('&'); moves past it.
    bool Entity() {
        const size_t end = T().find(';', pos);
        // At most nine characters may stand between '&' and ';', enough for #x10FFFF, which has
        // eight. The limit keeps a bare '&' from pairing with a ';' far along in the text.
        if (end == std::string::npos || end - pos > 10) return Fail("'&' that starts no entity");
        const std::string name = T().substr(pos + 1, end - pos - 1);
        bool ok = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
        if (!ok && name.size() > 1 && name[0] == '#') {
            ok = true;
            const bool hex = name[1] == 'x';
            for (size_t i = hex ? 2 : 1; i < name.size(); ++i) {
                const char c = name[i];
                ok = ok && ((c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))));
            }
            // Without this a reference with no digits, such as "&#x;", would pass, since the loop
            // has nothing to reject.
            ok = ok && name.size() > (hex ? 2u : 1u);
        }
        if (!ok) return Fail("unknown entity &" + name + ";");
        pos = end + 1;
        return true;
    }
    bool Element(int depth) {
        if (pos >= T().size() || T()[pos] != '<') return Fail("expected an element");
        ++pos;
        XmlElement e;
        e.depth = depth;
        if (!Name(&e.name)) return false;
        for (;;) {
            // Remembered so that the check below can tell whether Space() moved: a="1"b="2" fails,
            // while a tag may end directly after a value.
            const size_t before = pos;
            Space();
            if (pos >= T().size()) return Fail("tag never ends");
            if (T().compare(pos, 2, "/>") == 0) {
                pos += 2;
                elements.push_back(e);
                return true;
            }
            if (T()[pos] == '>') {
                ++pos;
                break;
            }
            if (pos == before) return Fail("attributes need a space between them");
            std::string key;
            if (!Name(&key)) return false;
            if (pos >= T().size() || T()[pos] != '=') return Fail("attribute without '='");
            ++pos;
            if (pos >= T().size() || (T()[pos] != '"' && T()[pos] != '\'')) return Fail("unquoted attribute");
            const char quote = T()[pos++];
            std::string value;
            while (pos < T().size() && T()[pos] != quote) {
                if (T()[pos] == '<') return Fail("'<' in an attribute value");
                if (T()[pos] == '&') {
                    const size_t start = pos;
                    if (!Entity()) return false;
                    value += T().substr(start, pos - start);
                    continue;
                }
                value += T()[pos++];
            }
            if (pos >= T().size()) return Fail("attribute value never ends");
            ++pos;
            if (!e.attributes.emplace(key, value).second) return Fail("attribute " + key + " twice");
        }
        // Kept as an index, not a reference: children are appended to the same vector, which may
        // reallocate. From here text goes to elements[index]; the local e serves just for its
        // name.
        const size_t index = elements.size();
        elements.push_back(e);
        for (;;) {
            if (pos >= T().size()) return Fail("element " + e.name + " never closed");
            // The order of these tests matters: a comment also begins like other "!" markup, and
            // an end tag also begins with '<', so the longer forms come first.
            if (T().compare(pos, 4, "<!--") == 0) {
                const size_t end = T().find("-->", pos + 4);
                if (end == std::string::npos) return Fail("comment never ends");
                pos = end + 3;
            } else if (T().compare(pos, 2, "<!") == 0 || T().compare(pos, 2, "<?") == 0) {
                return Fail("unexpected markup");
            } else if (T().compare(pos, 2, "</") == 0) {
                pos += 2;
                std::string closing;
                if (!Name(&closing)) return false;
                if (closing != e.name) return Fail("</" + closing + "> closes <" + e.name + ">");
                Space();
                if (pos >= T().size() || T()[pos] != '>') return Fail("end tag never ends");
                ++pos;
                return true;
            } else if (T()[pos] == '<') {
                // The child consumes its own end tag, so the loop resumes with the parent's text;
                // text on both sides of a child is joined without a gap.
                if (!Element(depth + 1)) return false;
            } else if (T()[pos] == '&') {
                const size_t start = pos;
                if (!Entity()) return false;
                elements[index].text += T().substr(start, pos - start);
            } else if (T()[pos] == '>') {
                // Allowed by the grammar, but our writer always escapes it.
                return Fail("'>' in text");
            } else {
                elements[index].text += T()[pos++];
            }
        }
    }

    const std::string* text = nullptr;
    // Stays at or below the document's size, which the compare() look-aheads rely on: beyond it
    // they would throw.
    size_t pos = 0;
    std::vector<XmlElement> elements;
    std::string error;
};

}  // namespace rmprobe_test
