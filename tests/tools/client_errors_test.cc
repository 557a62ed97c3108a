// How rmprobe and rmdecode end on files they cannot read, or can read only
// in part: the same words for the same failure in both tools, and the same
// exit codes (0 read to the end, a cut file included, with one warning;
// 1 cannot be read; 2 wrong usage).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_rmprobe.h"
#include "tool_files.h"

namespace {

using rmprobe_test::Json;
using rmprobe_test::JsonLines;
using rmprobe_test::ReadWhole;
using rmprobe_test::Result;
using rmprobe_test::RunProgram;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;
using rmprobe_test::TempDir;

struct Tool {
    const char* name;
    std::string path;
    // The arguments that read the whole file.
    std::vector<std::string> readAll;
};

std::vector<Tool> Tools() {
    std::vector<Tool> tools = {{"rmprobe", RMPROBE_PATH, {"samples", "--summary"}}};
    if (RMDECODE_PATH[0] != '\0') tools.push_back({"rmdecode", RMDECODE_PATH, {"--md5", "/dev/null"}});
    return tools;
}

Result RunTool(const Tool& tool, const std::string& file, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> args = tool.readAll;
    if (std::string(tool.name) == "rmprobe") {
        args.insert(args.begin() + 1, file);
    } else {
        args.insert(args.begin(), file);
    }
    if (prefix.empty()) return RunProgram(tool.path, args);
    std::vector<std::string> rest(prefix.begin() + 1, prefix.end());
    rest.push_back(tool.path);
    rest.insert(rest.end(), args.begin(), args.end());
    return RunProgram(prefix[0], rest);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// A copy of the bundled sample cut after `bytes` bytes.
std::string CutCopy(const TempDir& dir, size_t bytes) {
    const std::string path = dir / ("cut-" + std::to_string(bytes) + ".rm");
    std::ofstream(path, std::ios::binary) << ReadWhole(SamplePath("sample.rm")).substr(0, bytes);
    return path;
}

TEST(ClientErrors, UnreadableFilesSayWhyInBothTools) {
    TempDir dir;
    const std::string notRm = dir / "movie.mp4";
    { std::ofstream(notRm, std::ios::binary) << std::string("\0\0\0\x18" "ftypmp42", 12) << std::string(500, 'x'); }
    const std::string longName = dir / (std::string(300, 'n') + ".rm");
    const struct {
        const char* name;
        std::string file;
        std::string text;  // after "TOOL: FILE: "
    } kCases[] = {
        {"missing", dir / "missing.rm", "No such file or directory (ERR_UNAVAILABLE)"},
        {"a directory", dir.path, "Is a directory (ERR_UNAVAILABLE)"},
        {"an mp4", notRm, "not a RealMedia file (ERR_FAILED)"},
        // The library takes names of fewer than 260 UTF-16 units; the tools
        // say so instead of a vague refusal.
        {"a name past the library's limit", longName,
         "the name is " + std::to_string(longName.size()) +
             " UTF-16 units long; the library takes names of at most 259 (ERR_INVALID_ARG)"},
    };
    for (const Tool& tool : Tools()) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(tool.name) + ", " + c.name);
            const Result r = RunTool(tool, c.file);
            EXPECT_EQ(1, r.exitCode);
            EXPECT_EQ(std::string(tool.name) + ": " + c.file + ": " + c.text + "\n", r.err);
            EXPECT_EQ("", r.out);
        }
    }
}

#if !defined(_WIN32)
TEST(ClientErrors, AFileWithoutReadPermissionSaysSo) {
    TempDir dir;
    const std::string locked = dir / "locked.rm";
    { std::ofstream(locked, std::ios::binary) << ReadWhole(SamplePath("sample.rm")); }
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    // Root reads whatever the mode says: run the tools as nobody then.
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
        // The emulator of a cross build would be put before setpriv.
        if (RMPROBE_EMULATOR[0] != '\0') GTEST_SKIP() << "root under an emulator";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.name);
        const Result r = RunTool(tool, locked, prefix);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(std::string(tool.name) + ": " + locked + ": Permission denied (ERR_UNAVAILABLE)\n", r.err);
    }
}
#endif

// A file cut inside a packet: the scan found the packet, its bytes are not
// all there. Both tools read everything before it, warn once and exit 0.
TEST(ClientErrors, ACutFileIsReadToTheCutWithOneWarning) {
    TempDir dir;
    // All the samples of the whole file, per track, to compare with.
    std::vector<std::vector<Json>> whole(2);
    for (const Json& j : JsonLines(RunRmprobe({"samples", SamplePath("sample.rm"), "--json"}).out)) {
        if (j["type"].Str() == "sample") whole.at(size_t(j["track"].Int())).push_back(j);
    }
    ASSERT_FALSE(whole[0].empty());
    const struct {
        const char* name;
        size_t bytes;
        int track;  // the track whose sample the cut falls in
    } kCases[] = {
        {"cut inside a video frame", 200000, 0},
        {"cut inside the last audio packet", 329000, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string cut = CutCopy(dir, c.bytes);
        const Result r = RunRmprobe({"samples", cut, "--json"});
        EXPECT_EQ(0, r.exitCode);
        std::vector<std::vector<Json>> got(2);
        for (const Json& j : JsonLines(r.out)) {
            if (j["type"].Str() == "sample") got.at(size_t(j["track"].Int())).push_back(j);
        }
        // What was read is the start of each track, sample for sample.
        for (size_t t = 0; t < 2; ++t) {
            ASSERT_LT(got[t].size(), whole[t].size() + (int(t) == c.track ? 0 : 1));
            for (size_t i = 0; i < got[t].size(); ++i) {
                ASSERT_EQ(whole[t][i]["md5"].Str(), got[t][i]["md5"].Str()) << "track " << t << " sample " << i;
            }
        }
        const std::string warning = ": " + cut + ": warning: the file ends inside track " + std::to_string(c.track) +
                                    " sample " + std::to_string(got[size_t(c.track)].size()) +
                                    " (cut short); read to there\n";
        EXPECT_EQ("rmprobe" + warning, r.err);
        for (const Tool& tool : Tools()) {
            SCOPED_TRACE(tool.name);
            const Result t = RunTool(tool, cut);
            EXPECT_EQ(0, t.exitCode) << t.err;
            // rmdecode adds its per-track counts after the warning.
            EXPECT_EQ(tool.name + warning, FirstLine(t.err));
            size_t warnings = 0;
            for (size_t at = t.err.find("warning:"); at != std::string::npos; at = t.err.find("warning:", at + 1)) {
                ++warnings;
            }
            EXPECT_EQ(1u, warnings)
                << "one warning: " << t.err;
        }
    }
}

// Lines of a text that hold a warning.
std::vector<std::string> WarningLines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find("warning:") != std::string::npos) found.push_back(line);
    }
    return found;
}

// Bytes that are no packet inside the data: the library passes over them
// and reports them. Both tools read the rest, say so in one warning line
// (with the cut, when the file is cut short too) and exit 0, and so does
// every rmprobe command that reads the whole file.
TEST(ClientErrors, ADamagedFileIsReadToTheEndWithOneWarning) {
    TempDir dir;
    const std::string whole = ReadWhole(SamplePath("sample.rm"));
    // 4 KB zeroed in the middle of the file, well inside its DATA chunk.
    std::string zeroed = whole;
    std::fill(zeroed.begin() + zeroed.size() / 2, zeroed.begin() + zeroed.size() / 2 + 4096, '\0');
    // A writer-made file with 1000 bytes zeroed from 5 bytes into an audio
    // packet: rmprobe only, since its frames are no pictures to decode.
    const rmprobe_test::ToolFile made = rmprobe_test::MakeToolFile(20000);
    const zutest::PacketRecord& audio = rmprobe_test::MiddlePacket(made, rmprobe_test::kToolAudioStream);
    std::string madeZeroed(made.bytes.begin(), made.bytes.end());
    std::fill(madeZeroed.begin() + audio.offset + 5, madeZeroed.begin() + audio.offset + 1005, '\0');
    const struct {
        const char* name;
        std::string bytes;
        bool rmprobeOnly;
    } kCases[] = {
        {"4 KB zeroed inside DATA", zeroed, false},
        {"zeroed, then cut inside a video frame", zeroed.substr(0, 200000), false},
        {"a writer-made file, 1000 bytes zeroed inside DATA", madeZeroed, true},
        {"the same, cut inside its last video frame", madeZeroed.substr(0, made.packets.back().payloadOffset + 20), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "damaged.rm";
        { std::ofstream(path, std::ios::binary) << c.bytes; }
        // What the library reported, as check gives it.
        const std::vector<Json> checked = JsonLines(RunRmprobe({"check", path, "--json"}).out);
        ASSERT_EQ(2u, checked.size());
        const Json& report = checked[0];
        ASSERT_LE(1, report["resyncs"].Int()) << "the damage was not met";
        // samples --json ends with the same figures.
        const std::vector<Json> summary = JsonLines(RunRmprobe({"samples", path, "--summary", "--json"}).out);
        ASSERT_EQ(1u, summary.size());
        EXPECT_EQ(report["resyncs"].Int(), summary[0]["resyncs"].Int());
        EXPECT_EQ(report["bytes_skipped"].Int(), summary[0]["bytes_skipped"].Int());
        const auto count = [](int64_t n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        std::string warning = ": " + path + ": warning: damaged: the scan passed over " +
                              count(report["bytes_skipped"].Int(), "byte", "bytes") + " that hold no packet, at " +
                              count(report["resyncs"].Int(), "place", "places");
        warning += report["cut_index"].IsNull() ? "; read the rest to the end"
                                                : ", and the file ends inside track " + report["cut_track"].Text() +
                                                      " sample " + report["cut_index"].Text() + " (cut short); read to there";
        for (const Tool& tool : Tools()) {
            if (c.rmprobeOnly && std::string(tool.name) != "rmprobe") continue;
            SCOPED_TRACE(tool.name);
            const Result r = RunTool(tool, path);
            EXPECT_EQ(0, r.exitCode) << r.err;
            EXPECT_EQ(std::vector<std::string>{tool.name + warning}, WarningLines(r.err)) << r.err;
        }
    }
    const std::string path = dir / "zeroed.rm";
    { std::ofstream(path, std::ios::binary) << zeroed; }
    const std::vector<std::vector<std::string>> kWholeReads = {
        {"samples", path},
        {"samples", path, "--mode", "time", "--summary"},
        {"samples", path, "--mode", "preview", "--summary"},
        {"extract", path, "--track", "0", "-o", dir / "track0.bin"},
        {"plot", path, "-o", dir / "plot.svg"},
    };
    const std::vector<std::string> expected = WarningLines(RunTool(Tools()[0], path).err);
    ASSERT_EQ(1u, expected.size());
    for (const auto& args : kWholeReads) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 2 ? args[2] : ""));
        const Result r = RunRmprobe(args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(expected, WarningLines(r.err));
        EXPECT_EQ(expected[0] + "\n", r.err);
    }
}

// The last video frames stamped an hour late, as a recording whose clock
// jumped just before the end: after a seek past the end, no audio sample
// lies at or after the target until the scan has ended, and those frames
// make the video queue span more than five minutes. The scan goes on past
// the full video queue while the audio is asked for by time, so seek gets
// its answer at once (no audio at or after the target) and no warning of a
// request given up.
TEST(ClientErrors, ASeekPastAFullQueueIsAnsweredWithoutWaiting) {
    TempDir dir;
    const rmprobe_test::ToolFile made = rmprobe_test::MakeToolFile(60000);
    zutest::Bytes bytes = made.bytes;
    const zutest::PacketRecord* late = nullptr;
    for (const zutest::PacketRecord& p : made.packets) {
        if (p.stream == rmprobe_test::kToolVideoStream && p.timestampMs <= 59500) late = &p;
    }
    ASSERT_NE(nullptr, late);
    const uint32_t stamp = late->timestampMs + 3600000;
    // Three frames or more: a new time base, not one packet stamped wrongly.
    int moved = 0;
    for (const zutest::PacketRecord& p : made.packets) {
        if (p.stream != rmprobe_test::kToolVideoStream || p.offset < late->offset) continue;
        const uint32_t ts = p.timestampMs + 3600000;
        for (int k = 0; k < 4; ++k) bytes[p.offset + 6 + k] = uint8_t(ts >> (24 - 8 * k));
        ++moved;
    }
    ASSERT_GE(moved, 3);
    const std::string path = dir / "late.rm";
    rmprobe_test::WriteFile(path, bytes);
    const Result r = RunRmprobe({"seek", path, "90000", "--json"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    int atLines = 0;
    for (const Json& j : JsonLines(r.out)) {
        if (j["type"].Str() != "sample" || j["by"].Str() != "at") continue;
        ++atLines;
        if (j["track"].Int() == 0) {
            EXPECT_TRUE(j["index"].IsNull());
        } else {
            EXPECT_EQ(int64_t(stamp), j["ts"].Int());  // the late frame
        }
    }
    EXPECT_EQ(2, atLines);
}

TEST(ClientErrors, VersionAndUsageExitCodesAgree) {
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.name);
        const Result v = RunProgram(tool.path, {"--version"});
        EXPECT_EQ(0, v.exitCode);
        EXPECT_EQ(std::string(tool.name) + " (zurealread) " + ZUREALREAD_VERSION + "\n", v.out);
        const Result h = RunProgram(tool.path, {"--help"});
        EXPECT_EQ(0, h.exitCode);
        EXPECT_NE(std::string::npos, h.out.find("Exit status: 0")) << h.out;
        const Result bad = RunProgram(tool.path, {SamplePath("sample.rm"), "--frobnicate"});
        EXPECT_EQ(2, bad.exitCode);
        EXPECT_EQ(0u, bad.err.find(std::string(tool.name) + ": ")) << bad.err;
    }
}

// An output rmdecode cannot write ends it with exit 1 and one line that
// names that file, as rmprobe's do.
TEST(ClientErrors, RmdecodeNamesTheOutputItCannotWrite) {
    if (RMDECODE_PATH[0] == '\0') GTEST_SKIP() << "rmdecode is not built";
    TempDir dir;
    const std::string missing = dir / "no/such/dir";
    for (const char* option : {"--md5", "--video", "--audio"}) {
        SCOPED_TRACE(option);
        const Result r = RunProgram(RMDECODE_PATH, {SamplePath("sample.rm"), option, missing + "/out"});
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ("rmdecode: " + missing + "/out: cannot create (No such file or directory)\n", r.err);
    }
}

}  // namespace
