// rmprobe: a command-line host of the library. It opens a RealMedia file
// through the public header only, as a player would, and prints what the
// library reports: the file and track parameters (info), every sample with
// a fingerprint of its payload (samples), or the first samples after seeks
// (seek); or it writes what the library delivers to files: the preview
// open's first frames (preview), one track's payloads with an index
// (extract), a picture of the bitrate over time (plot); or it judges many
// files at once (check).
//
// This file picks the host and runs the command. The command line is
// options.cpp; the open file, its tracks and the failure messages are
// session.cpp; the sample reads the commands share are sample_reader.cpp
// and fetched_sample.cpp; each command has a file of its own (commands.h,
// check.h).
#include <cstdio>

#include "call_counter.h"
#include "check.h"
#include "commands.h"
#include "data_path.h"
#include "help.h"
#ifdef RMPROBE_HAVE_MMAP
#include "mmap_file.h"
#endif
#include "options.h"
#include "session.h"
#include "stdio_file.h"
#include "zurealread.h"

namespace rmprobe {
namespace {

int Run(const Options& o) {
    SetRetryEvery(o.retryEvery);
#ifdef RMPROBE_HAVE_MMAP
    const FileOperations* ops = o.io == Io::Mmap ? MmapFileOperations() : StdioFileOperations();
#else
    const FileOperations* ops = StdioFileOperations();
#endif
    if (o.countCallbacks) ops = CountingFileOperations(ops);
    if (o.command == Command::Check) {
        CheckOptions check;
        check.files = o.files;
        check.json = o.json;
        check.md5 = o.md5;
        return RunCheck(check, ops);
    }
    Session session(o.file, ops);
    switch (o.command) {
        case Command::Info: return RunInfo(o, session);
        case Command::Samples: return RunSamples(o, session);
        case Command::Seek: return RunSeek(o, session);
        case Command::Preview: return RunPreview(o, session);
        case Command::Extract: return RunExtract(o, session);
        case Command::Plot: return RunPlot(o, session);
        case Command::Check: break;
    }
    return kExitUsage;
}

}  // namespace
}  // namespace rmprobe

int main(int argc, char** argv) {
    rmprobe::Options options;
    options.file = rmprobe::BundledSamplePath(argc > 0 ? argv[0] : nullptr);
    rmprobe::SetBundledSample(options.file);
    const int parsed = rmprobe::ParseOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;
    const int rc = rmprobe::Run(options);
    std::fflush(stdout);
    return rc;
}
