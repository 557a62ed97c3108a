// rmprobe's command line: exit codes and the one-line failure message that
// names the library's code.
#include <gtest/gtest.h>

#include "run_rmprobe.h"

namespace {

using rmprobe_test::RunRmprobe;
using rmprobe_test::SamplePath;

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
    };
    for (const auto& args : kCases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto r = RunRmprobe(args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find("usage: rmprobe")) << r.err;
        EXPECT_EQ("", r.out);
    }
}

TEST(RmprobeCli, HelpExitsWithZero) {
    const auto r = RunRmprobe({"--help"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("rmprobe samples")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("samples/sample.rm")) << "names the bundled sample";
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
         "rmprobe: /nonexistent/x.rm: cannot open the file (ERR_UNAVAILABLE)\n"},
        {"missing file, full open", {"samples", "/nonexistent/x.rm"},
         "rmprobe: /nonexistent/x.rm: cannot open the file (ERR_UNAVAILABLE)\n"},
        {"missing file, preview", {"samples", "/nonexistent/x.rm", "--mode", "preview"},
         "rmprobe: /nonexistent/x.rm: cannot open the file (ERR_UNAVAILABLE)\n"},
        {"not RealMedia", {"info", notRm}, "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"not RealMedia, variant", {"info", notRm, "--oma"},
         "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"not RealMedia, seek", {"seek", notRm, "0"}, "rmprobe: " + notRm + ": not a RealMedia file (ERR_FAILED)\n"},
        {"name that is not UTF-8", {"info", "/tmp/\xFF.rm"},
         "rmprobe: /tmp/\xFF.rm: the file name is not valid UTF-8\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = RunRmprobe(c.args);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(c.message, r.err);
        EXPECT_EQ("", r.out);
    }
}

}  // namespace
