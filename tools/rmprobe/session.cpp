/*
 * Holds one opened file with its tracks and turns library results into exit codes and stderr
 * lines. Open must succeed before the parameter, seek and damage calls, since they use the file
 * handle it stores. Messages all pass through Say, which finishes a shown progress line first.
 * CutShort and WarnAfterWholeRead share the record of the first cut sample, so a whole read can
 * report it at its end.
 */
#include "session.h"

#include <cstdio>

#include "common/codes.h"
#include "progress.h"
#include "stdio_file.h"

namespace rmprobe {

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Meant for one call per session, because tracks are appended to the list without clearing it.
int Session::Open(OpenKind kind) {
    std::u16string wideName;
    if (!Utf8ToUtf16(name, &wideName)) return FailPlain(zurealread_client::NotUtf8Text());
    const uint16_t* wide = reinterpret_cast<const uint16_t*>(wideName.c_str());
    zuRealReadFile* f = nullptr;
    const auto start = std::chrono::steady_clock::now();
    uint32_t code;
    switch (kind) {
        case OpenKind::Headers: code = zuRealReadFileOpenFP(&f, wide, ops); break;
        case OpenKind::Full: code = zuRealReadFileOpen(&f, wide, ops); break;
        case OpenKind::Variant: code = zuRealReadOMAFileOpen(&f, wide, ops); break;
        default: code = zuRealReadFileOpenPrvw(&f, wide, ops); break;
    }
    // Taken before the tracks are opened, so it measures the library's open call alone.
    openMs = MsSince(start);
    if (code != ERR_NONE) {
        return FailPlain(zurealread_client::OpenFailureText(code, LastOpenErrno(), wideName.size()));
    }
    // From here the session owns the file, and the early returns below leave closing it to the
    // destructor.
    file.reset(f);
    uint32_t count = 0;
    code = zuRealReadFileGetParameter(file.get(), PARAM_TRACK_COUNT, &count);
    if (code != ERR_NONE) return Fail("cannot read the track count", code);
    if (count > 2) return FailPlain("the library reports " + std::to_string(count) + " tracks");
    for (uint32_t i = 0; i < count; ++i) {
        Track t;
        t.index = int32_t(i);
        code = zuRealReadTrackOpen(&t.handle, file.get(), t.index);
        if (code != ERR_NONE || t.handle == nullptr) {
            return Fail("cannot open track " + std::to_string(i), code);
        }
        uint32_t type = 0;
        code = zuRealReadTrackGetParameter(file.get(), t.handle, PARAM_CODEC_TYPE, &type);
        if (code != ERR_NONE) return Fail("cannot read the kind of track " + std::to_string(i), code);
        t.video = type == ZUREALREAD_CODEC_TYPE_VIDEO;
        tracks.push_back(t);
    }
    return -1;
}

// The caller must give `words` enough room for the parameter `id` names.
bool Session::Get(const Track& t, uint32_t id, uint32_t* words) const {
    return zuRealReadTrackGetParameter(file.get(), t.handle, id, words) == ERR_NONE;
}

uint32_t Session::FileDurationMs() const {
    uint32_t ms = 0;
    return zuRealReadFileGetParameter(file.get(), PARAM_DURATION, &ms) == ERR_NONE ? ms : 0;
}

int Session::SeekTo(int64_t ms) {
    // The library takes the position in units of 100 ns, passed by address: 1500 ms becomes
    // 15000000.
    int64_t ticks = ms * 10000;
    const uint32_t code =
        zuRealReadFileSetParameter(file.get(), PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&ticks));
    if (code != ERR_NONE) return Fail("seek to " + std::to_string(ms) + " ms failed", code);
    return -1;
}

void Session::Say(const std::string& who, const std::string& text) {
    // The pointer stays set, so the bar may be finished again later, as ReadToEnd does after a
    // failed read.
    if (progress) progress->Finish();
    std::fprintf(stderr, "rmprobe: %s: %s\n", who.c_str(), text.c_str());
}

int Session::Fail(const std::string& what, uint32_t code) {
    Say(name, what + " (" + zurealread_client::CodeText(code) + ")");
    return kExitFailure;
}

int Session::FailPlain(const std::string& what) {
    Say(name, what);
    return kExitFailure;
}

int Session::FailOutput(const std::string& path, const std::string& reason) {
    Say(path, reason);
    return kExitFailure;
}

void Session::Warn(const std::string& text) { Say(name, text); }

int Session::CutShort(const Track& t, uint32_t index) {
    // Checked first, because a failed host read can also surface as an end of stream and must not
    // pass for a short file.
    if (const int error = LastReadErrno(); error != 0) {
        return FailPlain(zurealread_client::ReadErrorText(t.index, index, error));
    }
    // Only the first cut is kept: if track 0 is cut at sample 40 and track 1 then at 60, the
    // second changes nothing and prints nothing.
    if (!cut.found) {
        cut = zurealread_client::CutPlace{true, t.index, index};
        if (!wholeRead) Warn(zurealread_client::CutShortText(t.index, index));
    }
    return kExitOk;
}

void Session::WarnAfterWholeRead() {
    DamageDetails damage{};
    // The result is not checked: a cut sample is still worth a warning when the library gives no
    // report.
    zurealread_client::ReadDamageDetails(file.get(), &damage);
    const std::string text = zurealread_client::ReadWarningText(damage, cut);
    if (!text.empty()) Warn(text);
}

}  // namespace rmprobe
