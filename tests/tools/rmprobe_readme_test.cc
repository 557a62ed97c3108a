// The README's C example cannot rot: its code blocks are
// tests/tools/readme_example.c, which the build compiles with warnings as
// errors, and run on the bundled samples it reports what rmprobe reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_rmprobe.h"

namespace {

using rmprobe_test::Info;
using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::RunProgram;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;

// The ```c blocks of the README's "Using the library" section, back to back.
std::string ReadmeCode() {
    std::istringstream in(ReadWhole(README_PATH));
    std::string code;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (!inBlock && line.rfind("## ", 0) == 0) inSection = line == "## Using the library";
        if (!inSection) continue;
        if (!inBlock && line == "```c") {
            inBlock = true;
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            code += line + "\n";
        }
    }
    return code;
}

TEST(RmprobeReadme, TheExampleIsTheCompiledFile) {
    const std::string code = ReadmeCode();
    ASSERT_FALSE(code.empty()) << "no ```c block under '## Using the library'";
    const std::string file = ReadWhole(README_EXAMPLE_SOURCE);
    if (code == file) return;
    // Name the first line that differs.
    std::istringstream a(code), b(file);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(a, la));
        const bool moreB = bool(std::getline(b, lb));
        if (!moreA || !moreB || la != lb) {
            FAIL() << "README and readme_example.c differ at line " << line << ":\n  README: " << (moreA ? la : "(end)")
                   << "\n  file:   " << (moreB ? lb : "(end)");
        }
    }
}

TEST(RmprobeReadme, TheExampleReportsWhatRmprobeReports) {
    for (const char* name : {"sample.rm", "ra144.rm"}) {
        SCOPED_TRACE(name);
        const auto r = RunProgram(README_EXAMPLE_PATH, {SamplePath(name)});
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err);
        const Json info = Info(name);
        std::vector<std::string> expected;
        expected.push_back("file: " + info["duration_ms"].Text() + " ms, " + info["track_count"].Text() + " tracks");
        for (const Json& t : info["tracks"].Items()) {
            std::string line = "track " + t["track"].Text() + ": " + t["kind"].Str() + " " + t["fourcc"].Str();
            if (t["kind"].Str() == "video") {
                line += ", " + t["width"].Text() + "x" + t["height"].Text() + ", " + t["frame_rate"].Text() + " fps";
            } else {
                line += ", " + t["sample_rate"].Text() + " Hz, " + t["channels"].Text() + " channels, " +
                        t["bits"].Text() + " bits";
            }
            expected.push_back(line);
        }
        // Samples, payload bytes and key frames per track, as rmprobe
        // samples counts them.
        const auto samples = RunRmprobe({"samples", SamplePath(name), "--json"});
        ASSERT_EQ(0, samples.exitCode) << samples.err;
        std::map<int64_t, int64_t> keys;
        Json summary;
        for (const Json& j : JsonLines(samples.out)) {
            if (j["type"].Str() == "summary") {
                summary = j;
            } else {
                keys[j["track"].Int()] += j["key"].Int();
            }
        }
        for (const Json& t : summary["tracks"].Items()) {
            expected.push_back("track " + t["track"].Text() + ": " + t["samples"].Text() + " samples, " +
                               t["bytes"].Text() + " bytes, " + std::to_string(keys[t["track"].Int()]) + " key frames");
        }
        // After the seek to 5 s, each track read from index 0 on its own
        // thread: as many samples, from the same first one, as rmprobe
        // samples --seek reads.
        const auto after = RunRmprobe({"samples", SamplePath(name), "--seek", "5000", "--json"});
        ASSERT_EQ(0, after.exitCode) << after.err;
        std::map<int64_t, std::pair<int64_t, std::string>> seek;  // track: samples, first ts
        for (const Json& j : JsonLines(after.out)) {
            if (j["type"].Str() != "sample") continue;
            auto& t = seek[j["track"].Int()];
            if (j["index"].Int() == 0) t.second = j["ts"].Text();
            ++t.first;
        }
        for (const auto& t : seek) {
            expected.push_back("after the seek to 5000 ms: track " + std::to_string(t.first) + ": " +
                               std::to_string(t.second.first) + " samples from " + t.second.second + " ms");
        }
        std::string got;
        for (const auto& line : r.Lines()) got += line + "\n";
        std::string want;
        for (const auto& line : expected) want += line + "\n";
        EXPECT_EQ(want, got);
    }
}

}  // namespace
