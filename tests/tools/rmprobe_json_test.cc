// rmprobe's JSON output against the schema written down in
// docs/rmprobe-json.md: the test reads the tables of that file, runs every
// command that takes --json on the bundled samples, and holds every object
// (at any depth) to its type's table: no key the table lacks, every key it
// requires in that place, every value of the kind it says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_rmprobe.h"

namespace {

using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;

// One row of a schema table, without its meaning column.
struct Field {
    // Alternatives: a value fits if it is of one of them, so "integer or null" becomes a set of
    // two.
    std::set<std::string> kinds;  // integer, number, string, boolean, null, {type}, [type]
    // Where the key must be: the "present" column, alternatives joined by
    // "or", each a list of words that must all hold in the object's
    // context ("always" holds everywhere).
    std::vector<std::vector<std::string>> present;
};
using Schema = std::map<std::string, std::map<std::string, Field>>;

// Strips spaces and backticks from both ends and leaves those inside alone. Text made of nothing
// else gives the empty string, so a first position that was found guarantees a last one too.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" `");
    const size_t b = s.find_last_not_of(" `");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Cuts at each literal occurrence of the separator and trims the pieces. There is always at least
// one piece: text without the separator comes back whole, and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& s, const std::string& by) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = s.find(by, at)) != std::string::npos; at = next + by.size()) {
        parts.push_back(Trim(s.substr(at, next - at)));
    }
    parts.push_back(Trim(s.substr(at)));
    return parts;
}

// The tables of docs/rmprobe-json.md: under each "## `name`" heading, a
// table whose header is "| key | kind | present | meaning |".
Schema ReadSchema() {
    Schema schema;
    std::istringstream in(ReadWhole(RMPROBE_JSON_DOC));
    std::string type;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The same form is used for the other line kinds below.
        if (line.rfind("## `", 0) == 0) {
            type = Trim(line.substr(3));
            inTable = false;
            continue;
        }
        if (line.rfind("| key | kind | present |", 0) == 0) {
            // A table standing before the first type heading belongs to no type and is passed
            // over.
            inTable = !type.empty();
            continue;
        }
        if (!inTable || line.rfind("| ---", 0) == 0) continue;
        // The first line that is not a row ends the table, so later tables under the same heading
        // count only if they repeat the header line.
        if (line.rfind("|", 0) != 0) {
            inTable = false;
            continue;
        }
        // Dropping the first bar keeps an empty cell from coming first. The closing bar still
        // leaves an empty one at the end, so a full row gives five cells: key, kind, present,
        // meaning and nothing.
        const std::vector<std::string> cells = Split(line.substr(1), "|");
        EXPECT_GE(cells.size(), 4u) << line;
        // EXPECT records the failure but does not stop, so the short row must be skipped before
        // its cells are used.
        if (cells.size() < 4) continue;
        Field f;
        for (const std::string& k : Split(cells[1], " or ")) f.kinds.insert(Trim(k));
        // Splits twice: "info, video or check" becomes {info, video} and {check}, which holds for
        // a video in info or anywhere in check.
        for (const std::string& alternative : Split(cells[2], " or ")) f.present.push_back(Split(alternative, ","));
        schema[type][cells[0]] = f;
    }
    return schema;
}

// For objects and arrays only the bracket is compared. Which type stands inside the brackets is
// left to Checker::Check.
bool IsKind(const Json& v, const std::string& kind) {
    switch (v.type()) {
        case Json::Type::Null: return kind == "null";
        case Json::Type::Bool: return kind == "boolean";
        case Json::Type::String: return kind == "string";
        case Json::Type::Number:
            // An integer is also a number, but not the other way round. The decision rests on the
            // text as printed, so 5 is an integer while 5.0 and 5e3 are not.
            return kind == "number" || (kind == "integer" && v.Text().find_first_of(".eE") == std::string::npos);
        case Json::Type::Object: return kind.size() > 2 && kind.front() == '{';
        case Json::Type::Array: return kind.size() > 2 && kind.front() == '[';
    }
    return false;
}

// The conditions that hold where an object stands: the command, its
// options, the parent object's type, the track's kind, and for a sample
// whether it was found and read.
using Context = std::set<std::string>;

// Holds objects to the schema and remembers which types it has met. It keeps a reference to the
// schema, which must outlive it.
class Checker {
public:
    explicit Checker(const Schema& s) : schema(s) {}

    // The context is taken by value: what this object adds to it reaches the objects inside it but
    // not its siblings. A failed ASSERT leaves only this call, and the caller goes on with the
    // next object.
    void Check(const Json& object, Context context, const std::string& where) {
        SCOPED_TRACE(where);
        ASSERT_EQ(Json::Type::Object, object.type());
        const std::string type = object["type"].Str();
        const auto table = schema.find(type);
        ASSERT_NE(schema.end(), table) << "an object of no documented type: '" << type << "'";
        ++seen[type];
        // A track's kind stays in the context for the records inside it, so a condition such as
        // "video" works there too.
        if (object["kind"].type() == Json::Type::String) context.insert(object["kind"].Str());
        if (type == "check") context.insert(object["status"].Str() == "unreadable" ? "unreadable" : "readable");
        if (type == "sample" && !object["index"].IsNull()) {
            context.insert("where found");
            // Outside the seek command a sample that was found was also read. Under seek that
            // holds only for the one whose "by" is "at".
            if (!context.count("seek") || object["by"].Str() == "at") context.insert("where read");
        }
        for (const auto& member : object.Members()) {
            const auto field = table->second.find(member.first);
            if (field == table->second.end()) {
                ADD_FAILURE() << type << " has the undocumented key '" << member.first << "'";
                continue;
            }
            bool fits = false;
            for (const std::string& kind : field->second.kinds) fits = fits || IsKind(member.second, kind);
            EXPECT_TRUE(fits) << type << "." << member.first << " is " << member.second.Text();
            // A second pass over the kinds, now for the bracketed ones: "{track}" and "[track]"
            // both yield the inner type "track". Each bracketed kind is compared with the value's
            // own type, so a row can name one record type only.
            for (const std::string& kind : field->second.kinds) {
                if (kind.size() < 3 || (kind.front() != '{' && kind.front() != '[')) continue;
                const std::string inner = kind.substr(1, kind.size() - 2);
                Context below = context;
                // Adds the parent's type, which lets the schema require a key only inside, say, a
                // summary.
                below.insert(type);
                if (member.second.type() == Json::Type::Object) {
                    EXPECT_EQ(inner, member.second["type"].Str()) << type << "." << member.first;
                    Check(member.second, below, where + "." + member.first);
                }
                if (member.second.type() == Json::Type::Array) {
                    for (const Json& item : member.second.Items()) {
                        EXPECT_EQ(inner, item["type"].Str()) << type << "." << member.first;
                        Check(item, below, where + "." + member.first + "[]");
                    }
                }
            }
        }
        for (const auto& field : table->second) {
            // A key is required as soon as one alternative has all its words in the context. The
            // check runs one way: a documented key that appears where it is not required is
            // accepted.
            bool required = false;
            for (const std::vector<std::string>& words : field.second.present) {
                bool all = true;
                for (const std::string& word : words) {
                    if (word == "always") continue;
                    // A misspelt condition would never hold, and the requirement it guards would
                    // lapse without a sound. This makes it a failure.
                    EXPECT_TRUE(kConditions.count(word)) << "the schema's condition '" << word << "' is not one the test knows";
                    all = all && context.count(word) > 0;
                }
                required = required || all;
            }
            EXPECT_TRUE(!required || object.Has(field.first)) << type << " lacks '" << field.first << "'";
        }
    }

    // Counts the objects met for each type over all calls, which is why the test uses one Checker
    // throughout.
    std::map<std::string, int> seen;

private:
    // The words the schema may use in its "present" column besides "always". A new one has to be
    // added here and also put into the context by Check or by the test.
    const std::set<std::string> kConditions = {"info",        "samples",    "seek",         "check",
                                               "summary",     "video",      "audio",        "where found",
                                               "where read",  "readable",   "unreadable",   "--count-callbacks",
                                               "--md5"};
    const Schema& schema;
};

TEST(RmprobeJson, EveryObjectOfEveryCommandFollowsTheWrittenSchema) {
    const Schema schema = ReadSchema();
    // The types the issue of one schema names, and the records inside them.
    for (const char* type :
         {"file", "track", "codec_header", "track_info", "sample", "seek", "handle", "summary", "check"}) {
        // Names the expected types outright, so a table that is lost or not parsed is reported by
        // name.
        EXPECT_TRUE(schema.count(type)) << "docs/rmprobe-json.md has no table for " << type;
    }
    Checker checker(schema);
    const struct {
        std::vector<std::string> args;  // after the command and FILE
        const char* command;
    } kRuns[] = {
        {{}, "info"},
        {{"--full"}, "info"},
        {{"--oma"}, "info"},
        {{}, "samples"},
        {{"--summary"}, "samples"},
        {{"--mode", "time"}, "samples"},
        {{"--mode", "preview"}, "samples"},
        {{"--track", "1", "--seek", "3000"}, "samples"},
        {{"0", "2500", "9990", "60000"}, "seek"},
        {{"5000", "--count-callbacks"}, "seek"},
        {{}, "check"},
        {{"--md5"}, "check"},
    };
    for (const char* file : {"sample.rm", "ra144.rm"}) {
        // Twelve runs on each of two files. An exit code other than 0 ends the whole test, while
        // schema failures are collected and carry the command line in their trace.
        for (const auto& run : kRuns) {
            std::vector<std::string> args = {run.command, SamplePath(file), "--json"};
            args.insert(args.end(), run.args.begin(), run.args.end());
            std::string name;
            for (const std::string& a : args) name += a + " ";
            SCOPED_TRACE(name);
            const auto r = RunRmprobe(args);
            ASSERT_EQ(0, r.exitCode) << r.err;
            const std::vector<Json> lines = JsonLines(r.out);
            ASSERT_FALSE(lines.empty());
            Context context = {run.command};
            for (const std::string& a : run.args) {
                // Of the options, only these two are conditions in the schema, so others such as
                // --mode are left out of the context.
                if (a.rfind("--count", 0) == 0 || a == "--md5") context.insert(a);
            }
            for (size_t i = 0; i < lines.size(); ++i) checker.Check(lines[i], context, "line " + std::to_string(i + 1));
            // The order the schema's first table gives.
            std::vector<std::string> types;
            for (const Json& j : lines) types.push_back(j["type"].Str());
            const std::string command = run.command;
            if (command == "info") {
                EXPECT_EQ(std::vector<std::string>{"file"}, types);
            } else if (command == "check") {
                EXPECT_EQ((std::vector<std::string>{"check", "summary"}), types);
            } else if (command == "samples") {
                EXPECT_EQ("summary", types.back());
                // With --summary the summary may be the sole line, and then this loop has nothing
                // to check.
                for (size_t i = 0; i + 1 < types.size(); ++i) ASSERT_EQ("sample", types[i]) << "line " << i + 1;
            } else {
                size_t seeks = 0;
                for (const std::string& t : types) seeks += t == "seek" ? 1 : 0;
                const bool counting = context.count("--count-callbacks") > 0;
                // One seek line for each position given. The option itself is among the arguments
                // and is taken off: "5000 --count-callbacks" has two arguments and one seek.
                EXPECT_EQ(run.args.size() - (counting ? 1 : 0), seeks);
                // Counting adds a summary after the seeks, so the last line differs.
                EXPECT_EQ(counting ? "summary" : "seek", types.back());
            }
        }
    }
    // A check of a file that cannot be read among others, with its own
    // keys, and one of a damaged file.
    {
        rmprobe_test::TempDir dir;
        const std::string cut = dir / "cut.rm";
        {
            const std::string whole = ReadWhole(SamplePath("sample.rm"));
            // The stream is a temporary that closes at the end of the statement, so the half file
            // is fully written before rmprobe is started on it.
            std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
        }
        const auto r = RunRmprobe({"check", SamplePath("sample.rm"), dir / "missing.rm", cut, "--json"});
        EXPECT_EQ(1, r.exitCode) << r.err;
        const std::vector<Json> lines = JsonLines(r.out);
        // One line for each of the three files, in the order given, and the summary. The
        // unreadable file does not keep the damaged one after it from being checked.
        ASSERT_EQ(4u, lines.size()) << r.out;
        EXPECT_EQ("unreadable", lines[1]["status"].Str());
        EXPECT_EQ("damaged", lines[2]["status"].Str());
        for (size_t i = 0; i < lines.size(); ++i) checker.Check(lines[i], {"check"}, "check line " + std::to_string(i + 1));
    }
    // Every documented type was met in the output.
    for (const auto& table : schema) EXPECT_LT(0, checker.seen[table.first]) << table.first << " never printed";
}

}  // namespace
