/*
 * Keeps a single status line on stderr up to date by returning to its start and writing over it.
 * Update stores the amount and limits how often Draw runs; Draw remembers the width it wrote,
 * which the next Draw and Finish use to blank out leftovers.
 */
#include "progress.h"

#include <cinttypes>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define RMPROBE_ISATTY(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <unistd.h>
#define RMPROBE_ISATTY(stream) (isatty(fileno(stream)) != 0)
#endif

namespace rmprobe {
namespace {

// Redraws at most this often: a terminal that is written to for every
// sample would cost more than the demultiplexing.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Amount(uint64_t value, Progress::Unit unit) {
    char text[32];
    if (unit == Progress::Unit::Ms) {
        std::snprintf(text, sizeof text, "%.1f s", double(value) / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 " frames", value);
    }
    return text;
}

}  // namespace

bool StderrIsTerminal() { return RMPROBE_ISATTY(stderr); }
bool StdoutIsTerminal() { return RMPROBE_ISATTY(stdout); }

Progress::Progress(const char* whatText, uint64_t totalAmount, Unit unitKind, bool show)
    : what(whatText), total(totalAmount), unit(unitKind), enabled(show) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t value) {
    if (!enabled) return;
    done = value;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once, as lastDraw means nothing until then. A skipped call has still
    // stored its amount.
    if (drawnOnce && now - lastDraw < kRedrawInterval) return;
    lastDraw = now;
    drawnOnce = true;
    Draw();
}

void Progress::Draw() {
    std::string line = "rmprobe: " + what + ": " + Amount(done, unit);
    if (total > 0) {
        // Clamped so that work running past the total stays at 100%; 45000 of 60000 gives (75%).
        const uint64_t shown = done < total ? done : total;
        char percent[16];
        std::snprintf(percent, sizeof percent, " (%d%%)", int(shown * 100 / total));
        line += " of " + Amount(total, unit) + percent;
    }
    // Spaces over whatever a longer previous line left.
    const size_t width = line.size();
    // After a line of 40 characters, one of 37 gets three spaces. The width kept is the one
    // without padding.
    if (width < drawnWidth) line.append(drawnWidth - width, ' ');
    drawnWidth = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

void Progress::Finish() {
    if (!enabled || !drawnOnce) return;
    std::fprintf(stderr, "\r%s\r", std::string(drawnWidth, ' ').c_str());
    std::fflush(stderr);
    // With this reset a second Finish, such as the destructor's, writes nothing, while a later
    // Update starts a fresh line.
    drawnOnce = false;
    drawnWidth = 0;
}

}  // namespace rmprobe
