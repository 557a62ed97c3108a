/*
 * Writes one file per frame into the output directory, along with index.txt, which gets a line for
 * each. The work happens in the sink that ReadPreview calls with every sample; the sink returns an
 * exit code, and anything but kExitOk is a failure. The directory and the index are made before
 * reading begins, since the sink writes to both.
 */
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands.h"
#include "out_file.h"
#include "progress.h"
#include "sample_reader.h"

namespace rmprobe {

// The preview open's first N frames, each written whole as the library
// delivered it, with an index of timestamps, sizes and key flags.
int RunPreview(const Options& o, Session& session) {
    if (int rc = session.Open(OpenKind::Preview); rc >= 0) return rc;
    std::vector<Pull> pulls;
    if (int rc = SelectPulls(session, -1, &pulls); rc >= 0) return rc;
    // The seek has to come before the reader starts, so that the frames are taken from the new
    // position.
    if (o.seekFirst) {
        if (int rc = session.SeekTo(o.seekMs); rc >= 0) return rc;
    }
    std::error_code error;
    // Missing parent directories are made too, and a directory that already exists is no error.
    std::filesystem::create_directories(std::filesystem::u8path(o.out), error);
    if (error) return session.FailOutput(o.out, "cannot create the directory (" + error.message() + ")");
    const std::string indexPath = o.out + "/index.txt";
    OutFile index(indexPath);
    if (!index.f) return session.FailOutput(indexPath, SystemReason("cannot create"));
    // The header describes the track of the first sample, so it waits for that sample; with no
    // frames at all index.txt stays empty.
    bool headerWritten = false;
    uint32_t written = 0;
    Progress bar("preview", o.frames, Progress::Unit::Frames, StderrIsTerminal());
    SampleReader::Sink write = [&](const Track& t, const Sample& s, const uint8_t* buffer) {
        if (!headerWritten) {
            char layout[200];
            if (t.video) {
                std::snprintf(layout, sizeof layout,
                              "# track %d (video): VideoSampleHeader %zu bytes, then segmentCount "
                              "VideoSegmentEntry of %zu bytes, then the frame bytes\n",
                              t.index, sizeof(VideoSampleHeader), sizeof(VideoSegmentEntry));
            } else {
                std::snprintf(layout, sizeof layout,
                              "# track %d (audio): AudioSampleHeader %zu bytes, then the payload\n", t.index,
                              sizeof(AudioSampleHeader));
            }
            if (!index.Print("# file, timestamp (ms), size (bytes, the whole sample), key (1: key frame)\n") ||
                !index.Print(layout)) {
                return session.FailOutput(indexPath, SystemReason("cannot write"));
            }
            headerWritten = true;
        }
        // The number is padded to six digits and grows beyond that: index 7 gives
        // frame-000007.bin. The longest name, with ten digits, takes 21 bytes with its terminator.
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06" PRIu32 ".bin", s.index);
        const std::string path = o.out + "/" + name;
        OutFile frame(path);
        if (!frame.f) return session.FailOutput(path, SystemReason("cannot create"));
        // The frame is closed before its index line is written, so the index lists only frames
        // that were written completely.
        if (!frame.Write(buffer, s.size) || !frame.Close()) {
            return session.FailOutput(path, SystemReason("cannot write"));
        }
        char line[96];
        std::snprintf(line, sizeof line, "%s %" PRIu32 " %" PRIu32 " %d\n", name, s.ts, s.size, s.key ? 1 : 0);
        if (!index.Print(line)) return session.FailOutput(indexPath, SystemReason("cannot write"));
        std::printf("%s/%s ts=%" PRIu32 " size=%" PRIu32 " key=%d\n", o.out.c_str(), name, s.ts, s.size,
                    s.key ? 1 : 0);
        ++written;
        return kExitOk;
    };
    SampleReader reader(session, std::move(write), false);
    session.ShowProgress(&bar);
    const int rc = reader.ReadPreview(&pulls, o.frames);
    // Clears the line and detaches the bar before rc is looked at, so that the session keeps no
    // pointer to this local on the failure path either.
    bar.Finish();
    session.ShowProgress(nullptr);
    if (rc != kExitOk) return rc;
    // Closed explicitly because the destructor would drop an error from the last flush.
    if (!index.Close()) return session.FailOutput(indexPath, SystemReason("cannot write"));
    std::printf("wrote %" PRIu32 " frame%s to %s%s\n", written, written == 1 ? "" : "s", o.out.c_str(),
                written < o.frames ? " (the data ended first)" : "");
    return kExitOk;
}

}  // namespace rmprobe
