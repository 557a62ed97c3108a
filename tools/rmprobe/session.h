// The open session of one rmprobe command: the file opened through the
// library, the record of each of its tracks, and the one way every command
// tells a failure or a warning (a line on stderr that names the file).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/failure_text.h"
#include "options.h"
#include "zurealread.h"

namespace rmprobe {

class Progress;

struct FileCloser {
    void operator()(zuRealReadFile* f) const { zuRealReadFileClose(f); }
};
using FileHandle = std::unique_ptr<zuRealReadFile, FileCloser>;

// A track as the open found it: its number, the library's handle and its
// kind. The handle lives as long as the file.
struct Track {
    int32_t index = 0;
    zuRealReadTrack* handle = nullptr;
    bool video = false;
};

// The time from `start` until now, in ms.
double MsSince(std::chrono::steady_clock::time_point start);

class Session {
public:
    // `name` is the file as the command line gave it (UTF-8); `ops` the
    // host's table, which outlives the session.
    Session(const std::string& name, const FileOperations* ops) : name(name), ops(ops) {}

    // Opens the file the way `kind` says, then every track, and learns
    // each one's kind. -1 when done, else the exit code (the failure is
    // told).
    int Open(OpenKind kind);

    const std::string& Name() const { return name; }
    zuRealReadFile* File() const { return file.get(); }
    const std::vector<Track>& Tracks() const { return tracks; }
    // How long the open call took.
    double OpenMs() const { return openMs; }

    // A track parameter of one or more words; false when the library does
    // not answer it.
    bool Get(const Track& t, uint32_t id, uint32_t* words) const;
    // The file duration in ms, 0 when the library gives none.
    uint32_t FileDurationMs() const;
    // Seeks the whole file to `ms`. -1 when done, else the exit code.
    int SeekTo(int64_t ms);

    // Every failure and warning is one line on stderr that names the file;
    // Fail ends it with the library's code. The failures return
    // kExitFailure. A progress line is cleared first so that the message
    // stands alone.
    int Fail(const std::string& what, uint32_t code);
    int FailPlain(const std::string& what);
    // A file that rmprobe writes could not be written: named with the
    // system's reason.
    int FailOutput(const std::string& path, const std::string& reason);
    void Warn(const std::string& text);

    // A fetch that ended in ERR_END_OF_STREAM after its size query found
    // the entry. A read the host saw fail is a failure; otherwise the file
    // ends inside the sample, which is the end of what can be read: the
    // first such sample is kept for the one warning, and the run goes on
    // (kExitOk). A whole read warns once it has ended (WarnAfterWholeRead),
    // so that the cut and the damage the library reports share one line;
    // any other command warns at once.
    int CutShort(const Track& t, uint32_t index);
    // The command reads the file to the end of its data: warnings wait for
    // WarnAfterWholeRead.
    void ReadsWholeFile() { wholeRead = true; }
    // After a read to the end of the data: one warning line for what it
    // met, from the library's damage report and the cut sample, if any.
    void WarnAfterWholeRead();

    // The command's progress line while one is shown (null: none). The
    // line is not owned and must be unset before it dies.
    void ShowProgress(Progress* bar) { progress = bar; }
    Progress* ShownProgress() const { return progress; }

private:
    // Clears the progress line, then prints "rmprobe: WHO: TEXT".
    void Say(const std::string& who, const std::string& text);

    std::string name;
    const FileOperations* ops;
    FileHandle file;
    std::vector<Track> tracks;
    double openMs = 0;
    Progress* progress = nullptr;
    // The first sample found cut short, and whether the command reads the
    // whole file.
    zurealread_client::CutPlace cut;
    bool wholeRead = false;
};

}  // namespace rmprobe
