// Runs the rmprobe binary and collects what it printed and its exit code.
#pragma once

#if defined(_WIN32)
#include <process.h>

#include <atomic>
#include <cstdlib>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_lite.h"

namespace rmprobe_test {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

#if defined(_WIN32)
// cmd.exe quoting: the arguments here hold no double quotes.
inline std::string Quote(const std::string& s) { return "\"" + s + "\""; }
#else
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
#endif

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#if defined(_WIN32)
// Text written to a Windows console stream ends its lines with CR LF.
inline std::string WithoutCarriageReturns(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' || i + 1 == s.size() || s[i + 1] != '\n') out += s[i];
    }
    return out;
}

// A Windows build runs these tests under the emulator already, so rmprobe.exe
// is started directly, through cmd.exe. The whole command is quoted once more
// because cmd /c strips the outermost pair of quotes. The stderr file is named
// by process and call, since ctest runs test processes side by side.
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args) {
    static std::atomic<unsigned> calls{0};
    Result r;
    const char* tempDir = std::getenv("TEMP");
    const std::string errPath = std::string(tempDir != nullptr ? tempDir : ".") + "\\rmprobe-err-" +
                                std::to_string(_getpid()) + "-" + std::to_string(calls++) + ".txt";
    std::string command = Quote(program);
    for (const std::string& a : args) command += " " + Quote(a);
    command += " 2>" + Quote(errPath);
    FILE* pipe = _popen(("\"" + command + "\"").c_str(), "rb");
    if (pipe != nullptr) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
        r.exitCode = _pclose(pipe);
    }
    r.out = WithoutCarriageReturns(r.out);
    r.err = WithoutCarriageReturns(ReadWhole(errPath));
    std::remove(errPath.c_str());
    return r;
}
#else
// Runs a program built for the target, through the emulator of a cross
// build; with onTarget false, a program of the build host (ffprobe), as it
// is.
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args, bool onTarget = true) {
    char errPath[] = "/tmp/rmprobe-err-XXXXXX";
    const int fd = mkstemp(errPath);
    Result r;
    if (fd < 0) return r;
    close(fd);
    std::string command = Quote(program);
    if (onTarget && RMPROBE_EMULATOR[0] != '\0') command = std::string(RMPROBE_EMULATOR) + " " + command;
    for (const std::string& a : args) command += " " + Quote(a);
    command += " 2>" + Quote(errPath);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
        const int status = pclose(pipe);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    r.err = ReadWhole(errPath);
    std::remove(errPath);
    return r;
}
#endif

inline Result RunRmprobe(const std::vector<std::string>& args) { return RunProgram(RMPROBE_PATH, args); }

// A fresh directory for one test's output files, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> made{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "rmprobe-test-";
        name += info != nullptr ? info->name() : "x";
        name += "-" + std::to_string(ProcessId()) + "-" + std::to_string(made++);
        path = (std::filesystem::temp_directory_path() / name).string();
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::create_directories(path, ignored);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;

private:
#if defined(_WIN32)
    static int ProcessId() { return _getpid(); }
#else
    static int ProcessId() { return int(getpid()); }
#endif
};

// The whitespace-separated numbers of each line that is not empty and not a
// '#' comment.
inline std::vector<std::vector<uint64_t>> NumberLines(const std::string& text, std::vector<std::string>* firstWords = nullptr) {
    std::vector<std::vector<uint64_t>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<uint64_t> numbers;
        std::string word;
        bool first = true;
        while (words >> word) {
            if (first && firstWords != nullptr) {
                firstWords->push_back(word);
            } else {
                numbers.push_back(std::strtoull(word.c_str(), nullptr, 10));
            }
            first = false;
        }
        lines.push_back(numbers);
    }
    return lines;
}

inline std::string SamplePath(const std::string& file) { return std::string(RMPROBE_SAMPLES_DIR) + "/" + file; }

// The JSON lines of a text (lines starting with '#' are comments); false
// with the line when one does not parse.
inline bool ParseJsonLines(const std::string& text, std::vector<Json>* out, std::string* bad) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        bool ok = false;
        Json j = Json::Parse(line, &ok);
        if (!ok) {
            *bad = line;
            return false;
        }
        out->push_back(std::move(j));
    }
    return true;
}

inline std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::string bad;
    EXPECT_TRUE(ParseJsonLines(text, &lines, &bad)) << "not JSON: " << bad;
    return lines;
}

// rmprobe info --json for a sample; the track kinds by library index.
inline Json Info(const std::string& file) {
    const auto r = RunRmprobe({"info", SamplePath(file), "--json"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    bool ok = false;
    Json j = Json::Parse(r.out, &ok);
    EXPECT_TRUE(ok) << r.out;
    return j;
}

inline std::map<int64_t, std::string> KindsByTrack(const Json& info) {
    std::map<int64_t, std::string> kinds;
    for (const Json& t : info["tracks"].Items()) kinds[t["track"].Int()] = t["kind"].Str();
    return kinds;
}

}  // namespace rmprobe_test
