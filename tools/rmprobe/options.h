// rmprobe's command line: the command, its FILE or files, and the options
// each command takes. A usage error or a help page ends the program before
// any file is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rmprobe {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

enum class Command { Info, Samples, Seek, Preview, Extract, Plot, Check };
// Which of the library's open calls a command makes.
enum class OpenKind { Headers, Full, Variant, Preview };
// How samples reads: by index, by time, or the preview open's frames.
enum class Mode { Index, Time, Preview };
// Which FileOperations host serves the library.
enum class Io { Stdio, Mmap };

#ifdef RMPROBE_HAVE_MMAP
constexpr Io kDefaultIo = Io::Mmap;
#else
constexpr Io kDefaultIo = Io::Stdio;
#endif

constexpr uint32_t kDefaultPreviewFrames = 10;

struct Options {
    Command command = Command::Info;
    std::string commandName;
    std::string file;  // the bundled sample when none is given
    std::vector<std::string> files;  // check: every FILE given
    bool json = false;
    bool summaryOnly = false;
    OpenKind infoOpen = OpenKind::Headers;
    Mode mode = Mode::Index;
    int32_t track = -1;  // -1: every track
    bool seekFirst = false;
    int64_t seekMs = 0;
    std::vector<int64_t> seekTimes;
    uint32_t retryEvery = 0;
    Io io = kDefaultIo;
    bool countCallbacks = false;
    uint32_t frames = kDefaultPreviewFrames;  // preview -n
    std::string out;                          // -o: a directory for preview, a file otherwise
    uint32_t bucketMs = 0;                    // plot --bucket; 0 chooses
    bool ac3 = false;                         // extract --ac3
    bool md5 = false;                         // check --md5
};

// Fills *o from the command line. Returns -1 when the options are good and
// a command is to run; otherwise it has printed a help page (stdout) or a
// usage error (stderr) and returns the exit code to end with.
int ParseOptions(int argc, char** argv, Options* o);

}  // namespace rmprobe
