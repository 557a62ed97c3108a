// rmprobe's command line: exit codes, the help pages, the one-line failure
// message that names the file and the library's code, and the progress line
// that only a terminal gets.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "run_rmprobe.h"

namespace {

using rmprobe_test::ReadWhole;
using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;
using rmprobe_test::TempDir;

std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    return joined;
}

TEST(RmprobeCli, WrongUsageExitsWithTwo) {
    const std::vector<std::vector<std::string>> kCases = {
        {},
        {"frobnicate"},
        {"info", "a.rm", "b.rm"},
        {"info", "--bogus"},
        {"samples", "--mode", "sideways"},
        {"samples", "--track"},
        {"samples", "--track", "7"},
        {"samples", "--seek", "soon"},
        {"seek", SamplePath("sample.rm")},
        {"seek", SamplePath("sample.rm"), "1000", "later"},
        {"info", "--seek", "5"},
        {"samples", "--retry-every", "1"},
        {"samples", "--retry-every", "2"},
        {"help", "frobnicate"},
        {"help", "info", "samples"},
        {"preview", "-n", "0"},
        {"preview", "-n"},
        {"preview", "--track", "0"},
        {"preview", "--json"},
        {"extract", "-o", "/tmp/x.bin"},
        {"extract", "--track", "0"},
        {"extract", "--track", "2", "-o", "/tmp/x.bin"},
        {"extract", "--track", "0", "-o"},
        {"plot"},
        {"plot", "-o", "/tmp/x.svg", "--bucket", "0"},
        {"plot", "-o", "/tmp/x.svg", "--track", "0"},
        {"seek", "-n", "3", "1000"},
        {"check", "--summary"},
        {"info", "--md5"},
    };
    for (const auto& args : kCases) {
        SCOPED_TRACE(Joined(args));
        const auto r = RunRmprobe(args);
        EXPECT_EQ(2, r.exitCode);
        // The reason on the first line, then the synopsis.
        EXPECT_EQ(0u, r.err.find("rmprobe: ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("\nusage: rmprobe")) << r.err;
        EXPECT_EQ("", r.out);
    }
}

TEST(RmprobeCli, HelpPagesExitWithZero) {
    const std::vector<std::string> kCommands = {"info", "samples", "seek", "preview", "extract", "plot", "check"};
    // Without FILE rmprobe opens the bundled sample, which the build puts
    // where the install does, relative to the executable: never a path
    // into the source tree.
    const auto info = RunRmprobe({"info", "--json"});
    ASSERT_EQ(0, info.exitCode) << info.err;
    const std::string bundled = [&] {
        bool ok = false;
        return rmprobe_test::Json::Parse(info.out, &ok)["file"].Str();
    }();
    EXPECT_NE(std::string::npos, bundled.find("share/zurealread/sample.rm")) << bundled;
    EXPECT_NE(0u, bundled.find(RMPROBE_SAMPLES_DIR)) << bundled;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        SCOPED_TRACE(Joined(args));
        const auto r = RunRmprobe(args);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ("", r.err);
        EXPECT_NE(std::string::npos, r.out.find("bundled sample is used: " + bundled + "\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Exit status: 0")) << r.out;
        for (const auto& command : kCommands) {
            EXPECT_NE(std::string::npos, r.out.find("rmprobe " + command + " [FILE")) << command;
        }
    }
    for (const auto& command : kCommands) {
        SCOPED_TRACE(command);
        const auto page = RunRmprobe({"help", command});
        EXPECT_EQ(0, page.exitCode);
        EXPECT_EQ(0u, page.out.find("usage: rmprobe " + command + " ")) << page.out;
        EXPECT_NE(std::string::npos, page.out.find("Exit status: 0")) << page.out;
        // The other command's page is not shown.
        const std::string other = command == "info" ? "plot" : "info";
        EXPECT_EQ(std::string::npos, page.out.find("usage: rmprobe " + other)) << page.out;
        // The same page after the command, wherever --help stands.
        EXPECT_EQ(page.out, RunRmprobe({command, "--help"}).out);
        EXPECT_EQ(page.out, RunRmprobe({command, SamplePath("sample.rm"), "-h"}).out);
    }
}

TEST(RmprobeCli, FailuresNameTheLibraryCode) {
    // The sample script is a file that exists and is not RealMedia.
    const std::string notRm = std::string(RMPROBE_SAMPLES_DIR) + "/make-samples.sh";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } kCases[] = {
        {"missing file, headers", {"info", "/nonexistent/x.rm"},
         "rmprobe: /nonexistent/x.rm: No such file or directory (ERR_UNAVAILABLE)\n"},
        {"missing file, full open", {"samples", "/nonexistent/x.rm"},
         "rmprobe: /nonexistent/x.rm: No such file or directory (ERR_UNAVAILABLE)\n"},
        {"missing file, preview", {"samples", "/nonexistent/x.rm", "--mode", "preview"},
         "rmprobe: /nonexistent/x.rm: No such file or directory (ERR_UNAVAILABLE)\n"},
        {"not RealMedia", {"info", notRm}, "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"not RealMedia, variant", {"info", notRm, "--oma"},
         "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"not RealMedia, seek", {"seek", notRm, "0"}, "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"name that is not UTF-8", {"info", "/tmp/\xFF.rm"},
         "rmprobe: /tmp/\xFF.rm: the file name is not valid UTF-8\n"},
        {"missing file, preview command", {"preview", "/nonexistent/x.rm", "-o", "/nonexistent/out"},
         "rmprobe: /nonexistent/x.rm: No such file or directory (ERR_UNAVAILABLE)\n"},
        {"missing file, extract", {"extract", "/nonexistent/x.rm", "--track", "0", "-o", "/nonexistent/x.bin"},
         "rmprobe: /nonexistent/x.rm: No such file or directory (ERR_UNAVAILABLE)\n"},
        {"missing file, plot", {"plot", "/nonexistent/x.rm", "-o", "/nonexistent/x.svg"},
         "rmprobe: /nonexistent/x.rm: No such file or directory (ERR_UNAVAILABLE)\n"},
        {"not RealMedia, preview", {"preview", notRm, "-o", "/nonexistent/out"},
         "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"not RealMedia, extract", {"extract", notRm, "--track", "1", "-o", "/nonexistent/x.bin"},
         "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"not RealMedia, plot", {"plot", notRm, "-o", "/nonexistent/x.svg"},
         "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = RunRmprobe(c.args);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(c.message, r.err);
        EXPECT_EQ("", r.out);
    }
}

// Files rmprobe cannot write: the message names the file it wanted to
// write, and nothing is half done silently.
TEST(RmprobeCli, OutputFailuresNameTheOutput) {
    TempDir dir;
    const std::string missingDir = dir / "no/such/dir";
    // A regular file where a directory is wanted.
    const std::string plainFile = dir / "plain";
    { std::ofstream(plainFile) << "x"; }
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string prefix;
    } kCases[] = {
        {"extract into a missing directory", {"extract", "--track", "0", "-o", missingDir + "/x.bin"},
         "rmprobe: " + missingDir + "/x.bin: cannot create ("},
        {"plot into a missing directory", {"plot", "-o", missingDir + "/x.svg"},
         "rmprobe: " + missingDir + "/x.svg: cannot create ("},
        {"preview under a file", {"preview", "-o", plainFile + "/frames"},
         "rmprobe: " + plainFile + "/frames: cannot create the directory ("},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = RunRmprobe(c.args);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(0u, r.err.find(c.prefix)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
    }
}

#if !defined(_WIN32)
// The long commands draw a progress line when stderr is a terminal: here a
// pseudo-terminal, which the shell opens as rmprobe's stderr. The line is
// redrawn in place and cleared at the end, so the terminal is left as it
// was; the output files are the same as without it.
TEST(RmprobeCli, ProgressOnlyOnATerminal) {
    TempDir dir;
    const struct {
        const char* what;
        std::vector<std::string> args;
    } kCases[] = {
        {"extract", {"extract", "--track", "0", "-o", dir / "v.bin"}},
        {"plot", {"plot", "-o", dir / "p.svg"}},
        {"preview", {"preview", "-n", "5", "-o", dir / "frames"}},
        {"samples", {"samples", "--summary"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        const std::string slave = ptsname(master);
        // Held open here too, so that the terminal's output stays readable
        // after rmprobe has closed its end.
        const int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slaveFd, 0);
        std::string command = rmprobe_test::Quote(RMPROBE_PATH);
        if (RMPROBE_EMULATOR[0] != '\0') command = std::string(RMPROBE_EMULATOR) + " " + command;
        for (const auto& a : c.args) command += " " + rmprobe_test::Quote(a);
        command += " >/dev/null 2>" + rmprobe_test::Quote(slave);
        ASSERT_EQ(0, std::system(command.c_str()));
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        std::string screen;
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, size_t(n));
        close(slaveFd);
        close(master);
        const std::string line = std::string("\rrmprobe: ") + c.what + ": ";
        EXPECT_EQ(0u, screen.find(line)) << screen;
        EXPECT_NE(std::string::npos, screen.find(" of ")) << "the total is known: " << screen;
        EXPECT_EQ(std::string::npos, screen.find('\n')) << "drawn in place";
        // It ends "\r" + spaces + "\r": the line blanked, the cursor home.
        ASSERT_GE(screen.size(), 2u);
        EXPECT_EQ('\r', screen.back());
        const size_t clear = screen.rfind('\r', screen.size() - 2);
        ASSERT_NE(std::string::npos, clear);
        const std::string blank = screen.substr(clear + 1, screen.size() - clear - 2);
        EXPECT_FALSE(blank.empty());
        EXPECT_EQ(std::string::npos, blank.find_first_not_of(' ')) << screen;
    }
    // The same extract without a terminal writes the same payloads.
    const auto plain = RunRmprobe({"extract", "--track", "0", "-o", dir / "v2.bin"});
    ASSERT_EQ(0, plain.exitCode) << plain.err;
    EXPECT_EQ(ReadWhole(dir / "v.bin"), ReadWhole(dir / "v2.bin"));
}
#endif

}  // namespace
