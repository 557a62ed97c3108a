// A progress line on stderr for the commands that read a whole file: drawn
// in place with a carriage return, at most a few times a second, and only
// when stderr is a terminal, so that logs and pipes get none of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rmprobe {

// Whether stderr (or stdout) is a terminal.
bool StderrIsTerminal();
bool StdoutIsTerminal();

class Progress {
public:
    enum class Unit { Ms, Frames };

    // `what` names the command; `total` is the end of the work (the file's
    // duration in ms, or a frame count). A total of 0 shows the done count
    // alone. Draws nothing unless `enabled`.
    Progress(const char* what, uint64_t total, Unit unit, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Records how far the work is; redraws when enough time has passed.
    void Update(uint64_t done);
    // Clears the line (the destructor does it too).
    void Finish();
    bool CountsFrames() const { return unit == Unit::Frames; }

private:
    void Draw();

    std::string what;
    uint64_t total;
    Unit unit;
    bool enabled;
    uint64_t done = 0;
    size_t drawnWidth = 0;
    std::chrono::steady_clock::time_point lastDraw;
    bool drawnOnce = false;
};

}  // namespace rmprobe
