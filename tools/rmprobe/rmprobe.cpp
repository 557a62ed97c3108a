// rmprobe: a command-line host of the library. It opens a RealMedia file
// through the public header only, as a player would, and prints what the
// library reports: the file and track parameters (info), every sample with
// a fingerprint of its payload (samples), or the first samples after seeks
// (seek); or it writes what the library delivers to files: the preview
// open's first frames (preview), one track's payloads with an index
// (extract), a picture of the bitrate over time (plot).
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <filesystem>

#include "call_counter.h"
#include "check.h"
#include "data_path.h"
#include "common/codes.h"
#include "common/failure_text.h"
#include "common/fourcc.h"
#include "help.h"
#include "json_text.h"
#include "md5.h"
#ifdef RMPROBE_HAVE_MMAP
#include "mmap_file.h"
#endif
#include "progress.h"
#include "stdio_file.h"
#include "svg_plot.h"
#include "zurealread.h"

#ifndef ZUREALREAD_VERSION
#define ZUREALREAD_VERSION "unknown"
#endif


namespace rmprobe {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using zurealread_client::CodeText;
using zurealread_client::FourCCText;

// ---------------------------------------------------------------------------
// Output helpers.

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void SleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// ---------------------------------------------------------------------------
// The command line.

enum class Command { Info, Samples, Seek, Preview, Extract, Plot, Check };
enum class OpenKind { Headers, Full, Variant, Preview };
enum class Mode { Index, Time, Preview };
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

bool ParseUnsigned(const std::string& s, uint64_t limit, uint64_t* out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > limit) return false;
    *out = v;
    return true;
}

// A time in ms; a leading minus is allowed (the library seeks to 0).
bool ParseMs(const std::string& s, int64_t* out) {
    const bool negative = !s.empty() && s[0] == '-';
    uint64_t v;
    // Bounded so that ms * 10 000 fits an int64_t.
    if (!ParseUnsigned(negative ? s.substr(1) : s, 900000000000000ull, &v)) return false;
    *out = negative ? -int64_t(v) : int64_t(v);
    return true;
}

bool LooksLikeMs(const std::string& s) {
    int64_t v;
    return ParseMs(s, &v);
}

// A usage error: the reason, then the synopsis of the command (of every
// command when it is not known) on stderr.
int UsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "rmprobe: %s\n%s", message.c_str(), CommandUsage(command).c_str());
    return kExitUsage;
}

bool CommandFromName(const std::string& name, Command* command) {
    static const struct {
        const char* name;
        Command command;
    } kNames[] = {
        {"info", Command::Info},       {"samples", Command::Samples}, {"seek", Command::Seek},
        {"preview", Command::Preview}, {"extract", Command::Extract}, {"plot", Command::Plot},
        {"check", Command::Check},
    };
    for (const auto& n : kNames) {
        if (name == n.name) {
            *command = n.command;
            return true;
        }
    }
    return false;
}

int PrintHelp(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

// Returns -1 when the options are good, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options* o) {
    if (argc < 2) return UsageError("", "no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return PrintHelp(GeneralHelp());
    if (command == "--version") return PrintHelp(std::string("rmprobe (zurealread) ") + ZUREALREAD_VERSION + "\n");
    if (command == "help") {
        if (argc == 2) return PrintHelp(GeneralHelp());
        if (argc > 3) return UsageError("", "help takes one command");
        const std::string page = CommandHelp(argv[2]);
        if (page.empty()) return UsageError("", "no command '" + std::string(argv[2]) + "'");
        return PrintHelp(page);
    }
    if (!CommandFromName(command, &o->command)) return UsageError("", "unknown command '" + command + "'");
    o->commandName = command;
    auto is = [o](std::initializer_list<Command> commands) {
        for (Command c : commands) {
            if (o->command == c) return true;
        }
        return false;
    };
    auto usage = [&command](const std::string& message) { return UsageError(command, message); };
    bool haveOut = false;
    bool haveTrack = false;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        uint64_t n;
        if (a == "--help" || a == "-h") {
            return PrintHelp(CommandHelp(command));
        } else if (a == "--json" && is({Command::Info, Command::Samples, Command::Seek, Command::Check})) {
            o->json = true;
        } else if (a == "--summary" && is({Command::Samples})) {
            o->summaryOnly = true;
        } else if (a == "--full" && is({Command::Info})) {
            o->infoOpen = OpenKind::Full;
        } else if (a == "--oma" && is({Command::Info})) {
            o->infoOpen = OpenKind::Variant;
        } else if (a == "--track" && is({Command::Samples, Command::Extract})) {
            if (!value(&v) || !ParseUnsigned(v, 1, &n)) return usage("--track wants 0 or 1");
            o->track = int32_t(n);
            haveTrack = true;
        } else if (a == "--mode" && is({Command::Samples})) {
            if (!value(&v)) return usage("--mode wants index, time or preview");
            if (v == "index") {
                o->mode = Mode::Index;
            } else if (v == "time") {
                o->mode = Mode::Time;
            } else if (v == "preview") {
                o->mode = Mode::Preview;
            } else {
                return usage("--mode wants index, time or preview");
            }
        } else if (a == "--seek" && is({Command::Samples, Command::Preview})) {
            if (!value(&v) || !ParseMs(v, &o->seekMs)) return usage("--seek wants a time in ms");
            o->seekFirst = true;
        } else if (a == "-n" && is({Command::Preview})) {
            if (!value(&v) || !ParseUnsigned(v, 0xFFFFFFFFu, &n) || n == 0) {
                return usage("-n wants a count of 1 or more");
            }
            o->frames = uint32_t(n);
        } else if (a == "-o" && is({Command::Preview, Command::Extract, Command::Plot})) {
            if (!value(&v) || v.empty()) {
                return usage(o->command == Command::Preview ? "-o wants a directory" : "-o wants a file name");
            }
            o->out = v;
            haveOut = true;
        } else if (a == "--md5" && is({Command::Check})) {
            o->md5 = true;
        } else if (a == "--ac3" && is({Command::Extract})) {
            o->ac3 = true;
        } else if (a == "--bucket" && is({Command::Plot})) {
            if (!value(&v) || !ParseUnsigned(v, 3600000, &n) || n == 0) {
                return usage("--bucket wants a width in ms from 1 to 3600000");
            }
            o->bucketMs = uint32_t(n);
        } else if (a == "--io") {
            if (!value(&v)) return usage("--io wants stdio or mmap");
            if (v == "stdio") {
                o->io = Io::Stdio;
            } else if (v == "mmap") {
#ifdef RMPROBE_HAVE_MMAP
                o->io = Io::Mmap;
#else
                return usage("--io mmap: this system has no mmap");
#endif
            } else {
                return usage("--io wants stdio or mmap");
            }
        } else if (a == "--count-callbacks" && is({Command::Seek})) {
            o->countCallbacks = true;
        } else if (a == "--retry-every") {
            // A positioned read is a seek and a read in a row, so below 3
            // no read would ever get both calls through: retries forever.
            if (!value(&v) || !ParseUnsigned(v, 0xFFFFFFFFu, &n) || n == 1 || n == 2) {
                return usage("--retry-every wants 0 (off) or a count of 3 or more");
            }
            o->retryEvery = uint32_t(n);
        } else if (a.size() > 1 && a[0] == '-' && !LooksLikeMs(a)) {
            return usage("unknown option '" + a + "' for " + command);
        } else {
            positional.push_back(a);
        }
    }
    if (o->command == Command::Extract && !haveTrack) return usage("extract wants --track N");
    if ((o->command == Command::Extract || o->command == Command::Plot) && !haveOut) {
        return usage(command + " wants -o FILE");
    }
    if (o->command == Command::Preview && !haveOut) o->out = ".";
    size_t next = 0;
    if (o->command == Command::Seek) {
        if (!positional.empty() && !LooksLikeMs(positional[0])) o->file = positional[next++];
        for (; next < positional.size(); ++next) {
            int64_t ms;
            if (!ParseMs(positional[next], &ms)) return usage("'" + positional[next] + "' is not a time in ms");
            o->seekTimes.push_back(ms);
        }
        if (o->seekTimes.empty()) return usage("seek wants at least one time in ms");
    } else if (o->command == Command::Check) {
        o->files = positional.empty() ? std::vector<std::string>{o->file} : positional;
    } else {
        if (positional.size() > 1) return usage("one FILE at most");
        if (!positional.empty()) o->file = positional[0];
    }
    return -1;
}

// ---------------------------------------------------------------------------
// An open file and its tracks.

struct FileCloser {
    void operator()(zuRealReadFile* f) const { zuRealReadFileClose(f); }
};
using FileHandle = std::unique_ptr<zuRealReadFile, FileCloser>;

struct Track {
    int32_t index = 0;
    zuRealReadTrack* handle = nullptr;
    bool video = false;
};

class Probe {
public:
    explicit Probe(const Options& options) : o(options) {}

    int Run() {
        SetRetryEvery(o.retryEvery);
#ifdef RMPROBE_HAVE_MMAP
        ops = o.io == Io::Mmap ? MmapFileOperations() : StdioFileOperations();
#else
        ops = StdioFileOperations();
#endif
        if (o.countCallbacks) ops = CountingFileOperations(ops);
        switch (o.command) {
            case Command::Info: return Info();
            case Command::Samples: return Samples();
            case Command::Seek: return Seek();
            case Command::Preview: return Preview();
            case Command::Extract: return Extract();
            case Command::Plot: return Plot();
            case Command::Check: {
                CheckOptions check;
                check.files = o.files;
                check.json = o.json;
                check.md5 = o.md5;
                return RunCheck(check, ops);
            }
        }
        return kExitUsage;
    }

private:
    // Every failure is one line on stderr that names the file; the library's
    // code ends it where the library gave one. A progress line is cleared
    // first so that the message stands alone.
    int Fail(const std::string& what, uint32_t code) {
        if (progress) progress->Finish();
        std::fprintf(stderr, "rmprobe: %s: %s (%s)\n", o.file.c_str(), what.c_str(),
                     CodeText(code).c_str());
        return kExitFailure;
    }
    // A fetch that ended in ERR_END_OF_STREAM after its size query found
    // the entry. A read the host saw fail is a failure; otherwise the file
    // ends inside the sample, which is the end of what can be read: the
    // first such sample is kept for the one warning, and the run goes on.
    // A whole read warns once it has ended (WarnAfterWholeRead), so that
    // the cut and the damage the library reports share one line; a seek
    // warns at once.
    int CutShort(const Track& t, uint32_t index) {
        if (const int error = LastReadErrno(); error != 0) return FailPlain(zurealread_client::ReadErrorText(t.index, index, error));
        if (!cut.found) {
            cut = zurealread_client::CutPlace{true, t.index, index};
            if (!wholeRead) Warn(zurealread_client::CutShortText(t.index, index));
        }
        return kExitOk;
    }
    // After a read to the end of the data: one warning line for what it
    // met, from the library's damage report and the cut sample, if any.
    void WarnAfterWholeRead() {
        DamageReport report{};
        if (zuRealReadFileGetParameter(file.get(), PARAM_DAMAGE_REPORT, &report) != ERR_NONE) report = DamageReport{};
        const std::string text = zurealread_client::ReadWarningText(report, cut);
        if (!text.empty()) Warn(text);
    }
    void Warn(const std::string& text) {
        if (progress) progress->Finish();
        std::fprintf(stderr, "rmprobe: %s: %s\n", o.file.c_str(), text.c_str());
    }
    int FailPlain(const std::string& what) {
        if (progress) progress->Finish();
        std::fprintf(stderr, "rmprobe: %s: %s\n", o.file.c_str(), what.c_str());
        return kExitFailure;
    }
    // A file that rmprobe writes could not be written: named with the
    // system's reason.
    int FailOutput(const std::string& path, const std::string& reason) {
        if (progress) progress->Finish();
        std::fprintf(stderr, "rmprobe: %s: %s\n", path.c_str(), reason.c_str());
        return kExitFailure;
    }

    // Opens the file and its tracks; returns -1 on success, else the exit code.
    int Open(OpenKind kind) {
        std::u16string name;
        if (!Utf8ToUtf16(o.file, &name)) return FailPlain(zurealread_client::NotUtf8Text());
        const uint16_t* wide = reinterpret_cast<const uint16_t*>(name.c_str());
        zuRealReadFile* f = nullptr;
        const auto start = std::chrono::steady_clock::now();
        uint32_t code;
        switch (kind) {
            case OpenKind::Headers: code = zuRealReadFileOpenFP(&f, wide, ops); break;
            case OpenKind::Full: code = zuRealReadFileOpen(&f, wide, ops); break;
            case OpenKind::Variant: code = zuRealReadOMAFileOpen(&f, wide, ops); break;
            default: code = zuRealReadFileOpenPrvw(&f, wide, ops); break;
        }
        openMs = MsSince(start);
        if (code != ERR_NONE) return FailPlain(zurealread_client::OpenFailureText(code, LastOpenErrno(), name.size()));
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

    // ---- info ---------------------------------------------------------------

    // A one-word track parameter; false when the library does not answer it.
    bool Get(const Track& t, uint32_t id, uint32_t* words) {
        return zuRealReadTrackGetParameter(file.get(), t.handle, id, words) == ERR_NONE;
    }

    // A text of the file's content description (PARAM_TITLE and the
    // others): its size first, then the bytes. False when the file has none.
    bool FileText(uint32_t id, std::string* text) {
        CodecHeaderRequest size{nullptr, 0};
        if (zuRealReadFileGetParameter(file.get(), id, &size) != ERR_NONE) return false;
        text->assign(size.size, '\0');
        if (size.size == 0) return true;
        CodecHeaderRequest full{&(*text)[0], 0};
        return zuRealReadFileGetParameter(file.get(), id, &full) == ERR_NONE && full.size == size.size;
    }

    int Info() {
        if (int rc = Open(o.infoOpen); rc >= 0) return rc;
        uint32_t durationMs = 0;
        const bool haveDuration =
            zuRealReadFileGetParameter(file.get(), PARAM_DURATION, &durationMs) == ERR_NONE;
        const char* openName = o.infoOpen == OpenKind::Headers ? "headers"
                               : o.infoOpen == OpenKind::Full  ? "full"
                                                               : "oma";
        std::vector<std::string> trackJson;
        if (!o.json) {
            std::printf("file: %s\n", o.file.c_str());
            std::printf("open: %s, %.3f ms\n", openName, openMs);
            if (haveDuration) {
                std::printf("duration: %" PRIu32 " ms\n", durationMs);
            } else {
                std::printf("duration: -\n");
            }
        }
        // The content description's texts, as the file stores them; the
        // text output leaves out the empty ones, JSON tells "" from absent.
        static const struct {
            const char* key;
            uint32_t id;
        } kTexts[] = {{"title", PARAM_TITLE}, {"author", PARAM_AUTHOR}, {"copyright", PARAM_COPYRIGHT}, {"comment", PARAM_COMMENT}};
        std::vector<std::pair<const char*, std::string>> textJson;
        for (const auto& t : kTexts) {
            std::string text;
            const bool have = FileText(t.id, &text);
            textJson.emplace_back(t.key, have ? JsonString(text) : "null");
            if (have && !text.empty() && !o.json) std::printf("%s: %s\n", t.key, TerminalText(text).c_str());
        }
        if (!o.json) std::printf("tracks: %zu\n", tracks.size());
        for (const Track& t : tracks) {
            JsonObject j;
            j.Str("type", "track").Num("track", uint64_t(t.index)).Str("kind", t.video ? "video" : "audio");
            uint32_t fourcc = 0;
            const bool haveFourcc = Get(t, PARAM_CODEC_FOURCC, &fourcc);
            j.Raw("fourcc", haveFourcc ? JsonString(FourCCText(fourcc)) : "null");
            j.Opt("fourcc_value", haveFourcc, fourcc);
            uint32_t d[2] = {0, 0};
            const bool haveTrackDuration = Get(t, PARAM_DURATION, d);
            const uint64_t ticks = uint64_t(d[1]) << 32 | d[0];
            j.Opt("duration_ms", haveTrackDuration, ticks / 10000).Opt("duration_ticks", haveTrackDuration, ticks);
            if (!o.json) {
                std::printf("track %d: %s %s\n", t.index, t.video ? "video" : "audio",
                            haveFourcc ? FourCCText(fourcc).c_str() : "-");
                if (haveTrackDuration) {
                    std::printf("  duration: %" PRIu64 " ms (%" PRIu64 " x 100 ns)\n", ticks / 10000, ticks);
                } else {
                    std::printf("  duration: -\n");
                }
            }
            if (t.video) {
                uint32_t size[2] = {0, 0};
                uint32_t fps = 0;
                const bool haveSize = Get(t, PARAM_VIDEO_SIZE, size);
                const bool haveFps = Get(t, PARAM_VIDEO_FRAME_RATE, &fps);
                j.Opt("width", haveSize, size[0]).Opt("height", haveSize, size[1]).Opt("frame_rate", haveFps, fps);
                if (!o.json) {
                    std::printf("  video: %s, %s fps\n",
                                haveSize ? (std::to_string(size[0]) + "x" + std::to_string(size[1])).c_str() : "-",
                                haveFps ? std::to_string(fps).c_str() : "-");
                }
            } else {
                uint32_t format[3] = {0, 0, 0};
                uint32_t byteRate = 0;
                const bool haveFormat = Get(t, PARAM_AUDIO_FORMAT, format);
                const bool haveByteRate = Get(t, PARAM_BYTE_RATE, &byteRate);
                j.Opt("sample_rate", haveFormat, format[0]).Opt("channels", haveFormat, format[1]);
                j.Opt("bits", haveFormat, format[2]).Opt("byte_rate", haveByteRate, byteRate);
                if (!o.json) {
                    if (haveFormat) {
                        std::printf("  audio: %" PRIu32 " Hz, %" PRIu32 " channels, %" PRIu32 " bits",
                                    format[0], format[1], format[2]);
                    } else {
                        std::printf("  audio: -");
                    }
                    std::printf(", %s bytes/s\n", haveByteRate ? std::to_string(byteRate).c_str() : "-");
                }
            }
            CodecHeaderInfo(t, &j);
            TrackInfoRecord info{};
            const bool haveInfo = zuRealReadTrackInfo(file.get(), t.handle, &info) == ERR_NONE;
            JsonObject ij;
            ij.Str("type", "track_info");
            ij.Num("track_type", info.trackType).Num("codec_type", info.codecType);
            ij.Num("duration_ms", info.durationMs).Num("size_figure", info.sizeFigure);
            j.Raw("info", haveInfo ? ij.Text() : "null");
            if (!o.json) {
                if (haveInfo) {
                    std::printf("  info: track type %" PRIu32 ", codec type 0x%08" PRIX32 ", %" PRIu32
                                " ms, size figure %" PRIu32 "\n",
                                info.trackType, info.codecType, info.durationMs, info.sizeFigure);
                } else {
                    std::printf("  info: -\n");
                }
            }
            trackJson.push_back(j.Text());
        }
        if (o.json) {
            std::string list = "[";
            for (size_t i = 0; i < trackJson.size(); ++i) list += (i ? "," : "") + trackJson[i];
            list += "]";
            JsonObject j;
            j.Str("type", "file").Str("file", o.file).Str("open", openName);
            j.Raw("open_elapsed_ms", std::to_string(openMs));
            j.Opt("duration_ms", haveDuration, durationMs);
            for (const auto& t : textJson) j.Raw(t.first, t.second);
            j.Num("track_count", tracks.size());
            j.Raw("tracks", list);
            std::printf("%s\n", j.Text().c_str());
        }
        return kExitOk;
    }

    // The codec header: its size from a request with a null buffer, then the
    // record itself, of which the fields a decoder set-up needs are shown.
    void CodecHeaderInfo(const Track& t, JsonObject* j) {
        CodecHeaderRequest request{nullptr, 0};
        const uint32_t code = zuRealReadTrackGetParameter(file.get(), t.handle, PARAM_CODEC_HEADER, &request);
        const size_t headerBytes = t.video ? sizeof(VideoCodecHeader) : sizeof(AudioCodecHeader);
        if (code != ERR_NONE || request.size < headerBytes) {
            // A video track without a parsed header answers ERR_NONE with
            // nothing written; an audio track answers ERR_WRONG_PARAM_ID.
            j->Opt("codec_header_size", code == ERR_NONE, request.size).Raw("codec_header", "null");
            if (!o.json) {
                std::printf("  codec header: %s\n",
                            code == ERR_NONE ? (std::to_string(request.size) + " bytes").c_str()
                                             : CodeText(code).c_str());
            }
            return;
        }
        std::vector<uint8_t> buffer(request.size);
        CodecHeaderRequest full{buffer.data(), 0};
        const uint32_t again = zuRealReadTrackGetParameter(file.get(), t.handle, PARAM_CODEC_HEADER, &full);
        j->Num("codec_header_size", request.size);
        if (again != ERR_NONE || full.size != request.size) {
            j->Raw("codec_header", "null");
            if (!o.json) std::printf("  codec header: %" PRIu32 " bytes, unreadable (%s)\n", request.size, CodeText(again).c_str());
            return;
        }
        JsonObject h;
        h.Str("type", "codec_header");
        std::string text;
        if (t.video) {
            VideoCodecHeader v;
            std::memcpy(&v, buffer.data(), sizeof v);
            h.Str("fourcc", FourCCText(v.codecFourCC)).Num("width", v.width).Num("height", v.height);
            h.Num("bit_count", v.bitCount).Num("frame_rate_16_16", v.frameRate);
            h.Num("codec_data_length", v.codecDataLength);
            h.Str("codec_data", Hex(buffer.data() + sizeof v, v.codecDataLength, request.size - sizeof v));
            char line[200];
            std::snprintf(line, sizeof line,
                          "%s %ux%u, %u bits, %.3f fps, %" PRIu32 " bytes of codec data",
                          FourCCText(v.codecFourCC).c_str(), v.width, v.height, v.bitCount,
                          v.frameRate / 65536.0, v.codecDataLength);
            text = line;
        } else {
            AudioCodecHeader a;
            std::memcpy(&a, buffer.data(), sizeof a);
            h.Str("fourcc", FourCCText(a.codecFourCC)).Num("sample_rate", a.sampleRate);
            h.Num("actual_sample_rate", a.actualSampleRate).Num("bits", a.bitsPerSample);
            h.Num("channels", a.channels).Num("flavor", a.codecFlavor);
            h.Num("sub_packet_size", a.subPacketSize).Num("coded_frame_size", a.codedFrameSize);
            h.Num("codec_data_length", a.codecDataLength);
            h.Str("codec_data", Hex(buffer.data() + sizeof a, a.codecDataLength, request.size - sizeof a));
            char line[200];
            std::snprintf(line, sizeof line,
                          "%s %" PRIu32 " Hz, %u channels, %u bits, flavor %u, coded frame %" PRIu32
                          ", sub-packet %" PRIu32 ", %" PRIu32 " bytes of codec data",
                          FourCCText(a.codecFourCC).c_str(), a.sampleRate, a.channels, a.bitsPerSample,
                          a.codecFlavor, a.codedFrameSize, a.subPacketSize, a.codecDataLength);
            text = line;
        }
        j->Raw("codec_header", h.Text());
        if (!o.json) std::printf("  codec header: %" PRIu32 " bytes: %s\n", request.size, text.c_str());
    }

    // At most `available` bytes as hex (the record's length is the library's
    // word; the buffer is what it said it needed).
    static std::string Hex(const uint8_t* p, uint32_t length, size_t available) {
        static const char kDigits[] = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < length && i < available; ++i) {
            s += kDigits[p[i] >> 4];
            s += kDigits[p[i] & 15];
        }
        return s;
    }

    // ---- samples ----------------------------------------------------------

    struct Pull {
        Track track;
        bool ended = false;
        bool pending = false;     // a size query answered; the sample is next
        uint32_t pendingTs = 0;   // its timestamp, for ordering the tracks
        uint32_t pendingSize = 0; // its size, key bit included
        uint32_t pendingIndex = 0; // by time: the index the size query found
        uint32_t next = 0;        // the next index (index mode) or time (time mode)
        uint64_t samples = 0;
        uint64_t bytes = 0;
        std::vector<uint8_t> buffer;
    };

    // What a fetched sample holds, checked against the record.
    struct Sample {
        uint32_t index = 0;
        uint32_t ts = 0;
        uint32_t size = 0;
        bool key = false;
        uint32_t segments = 0;
        uint32_t bytes = 0;
        uint32_t payloadOffset = 0;  // where the payload starts in the sample
        std::string md5;
    };

    // Reads the header that the library wrote at the start of the buffer
    // and, unless told not to (--summary), fingerprints the payload. False, with a reason, when the header
    // disagrees with the size the record reports: the library's layout is
    // what a decoder would trust.
    static bool Decode(bool video, const uint8_t* buf, uint32_t recordSize, Sample* s, std::string* why,
                       bool fingerprint = true) {
        s->key = (recordSize & ZUREALREAD_KEY_FRAME_BIT) != 0;
        s->size = recordSize & ~ZUREALREAD_KEY_FRAME_BIT;
        if (!video) {
            if (s->size < sizeof(AudioSampleHeader)) {
                *why = "sample smaller than its header";
                return false;
            }
            AudioSampleHeader h;
            std::memcpy(&h, buf, sizeof h);
            if (h.payload != buf + sizeof h) {
                *why = "payload address is not the buffer + header";
                return false;
            }
            if (h.payloadLength != s->size - sizeof h) {
                *why = "payload length disagrees with the sample size";
                return false;
            }
            s->ts = h.timestamp;
            s->segments = 0;
            s->bytes = h.payloadLength;
            s->payloadOffset = uint32_t(sizeof h);
            if (fingerprint) s->md5 = Md5::Hex(buf + sizeof h, h.payloadLength);
            return true;
        }
        if (s->size < sizeof(VideoSampleHeader)) {
            *why = "sample smaller than its header";
            return false;
        }
        VideoSampleHeader h;
        std::memcpy(&h, buf, sizeof h);
        const size_t table = sizeof(VideoSampleHeader);
        const size_t rest = s->size - table;
        if (reinterpret_cast<const uint8_t*>(h.segments) != buf + table) {
            *why = "segment table address is not the buffer + header";
            return false;
        }
        if (h.segmentCount > rest / sizeof(VideoSegmentEntry)) {
            *why = "segment table runs past the sample";
            return false;
        }
        const size_t entries = size_t(h.segmentCount) * sizeof(VideoSegmentEntry);
        if (static_cast<const uint8_t*>(h.data) != buf + table + entries) {
            *why = "frame address is not right after the segment table";
            return false;
        }
        if (h.dataLength != rest - entries) {
            *why = "frame length disagrees with the sample size";
            return false;
        }
        uint32_t previous = 0;
        for (uint32_t i = 0; i < h.segmentCount; ++i) {
            VideoSegmentEntry e;
            std::memcpy(&e, buf + table + i * sizeof e, sizeof e);
            if (e.valid != 1 || e.offset < previous || e.offset > h.dataLength || (i == 0 && e.offset != 0)) {
                *why = "segment " + std::to_string(i) + " is not a valid offset into the frame";
                return false;
            }
            previous = e.offset;
        }
        s->ts = h.timestamp;
        s->segments = h.segmentCount;
        s->bytes = h.dataLength;
        s->payloadOffset = uint32_t(table + entries);
        if (fingerprint) s->md5 = Md5::Hex(buf + table + entries, h.dataLength);
        return true;
    }

    // One sample; after a seek (by set: "first" or "at") with the seek's
    // target time.
    void PrintSample(const Track& t, const Sample& s, const char* by = nullptr, int64_t targetMs = 0) {
        if (o.json) {
            JsonObject j;
            j.Str("type", "sample");
            if (by) j.SignedNum("target_ms", targetMs).Str("by", by);
            j.Num("track", uint64_t(t.index)).Num("index", s.index).Num("ts", s.ts).Num("size", s.size);
            j.Num("key", s.key ? 1 : 0).Num("segments", s.segments).Num("bytes", s.bytes).Str("md5", s.md5);
            std::printf("%s\n", j.Text().c_str());
        } else {
            std::printf("%strack=%d index=%" PRIu32 " ts=%" PRIu32 " size=%" PRIu32
                        " key=%d segments=%" PRIu32 " bytes=%" PRIu32 " md5=%s\n",
                        by ? (std::string("  ") + by + ": ").c_str() : "", t.index, s.index, s.ts, s.size,
                        s.key ? 1 : 0, s.segments, s.bytes, s.md5.c_str());
        }
    }

    // One request, repeated while the library answers ERR_RETRY.
    uint32_t Request(const Track& t, bool byTime, SampleRecord* record) {
        for (;;) {
            SampleRecord r = *record;
            const uint32_t code = byTime ? zuRealReadTrackGetSampleByTime(file.get(), t.handle, &r)
                                         : zuRealReadTrackGetSampleByIndex(file.get(), t.handle, &r);
            if (code != ERR_RETRY) {
                *record = r;
                return code;
            }
            SleepBriefly();
        }
    }

    // Asks for the size of the next sample of p without waiting; false when
    // the request failed in a way that ends the run (code in *failure).
    bool Query(Pull* p, bool byTime, uint32_t* failure) {
        SampleRecord r{};
        if (byTime) {
            r.timestamp = p->next;
        } else {
            r.index = p->next;
        }
        const uint32_t code = byTime ? zuRealReadTrackGetSampleByTime(file.get(), p->track.handle, &r)
                                     : zuRealReadTrackGetSampleByIndex(file.get(), p->track.handle, &r);
        if (code == ERR_NONE) {
            p->pending = true;
            // By time the record's timestamp is the wanted time; the found
            // sample's own stands in its header, read once it is fetched.
            p->pendingTs = r.timestamp;
            p->pendingSize = r.size;
            if (byTime) p->pendingIndex = r.index;
            return true;
        }
        if (code == ERR_RETRY) return true;
        // By index the data end with ERR_END_OF_STREAM; by time a scan that
        // ended without a sample at or after the wanted time gives
        // ERR_FAILED.
        if (code == ERR_END_OF_STREAM || (byTime && code == ERR_FAILED)) {
            p->ended = true;
            return true;
        }
        *failure = code;
        return false;
    }

    // The file duration in ms, 0 when the library gives none.
    uint32_t FileDurationMs() {
        uint32_t ms = 0;
        return zuRealReadFileGetParameter(file.get(), PARAM_DURATION, &ms) == ERR_NONE ? ms : 0;
    }

    // Seeks to --seek MS when it was given; -1 when done, else the exit code.
    int SeekFirst() {
        if (!o.seekFirst) return -1;
        int64_t ticks = o.seekMs * 10000;
        const uint32_t code =
            zuRealReadFileSetParameter(file.get(), PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&ticks));
        if (code != ERR_NONE) return Fail("seek to " + std::to_string(o.seekMs) + " ms failed", code);
        return -1;
    }

    // The tracks to read: every track, or only `only` (the others are
    // disabled). -1 with *pulls filled when done, else the exit code.
    int SelectPulls(int32_t only, std::vector<Pull>* pulls) {
        if (only >= 0 && size_t(only) >= tracks.size()) {
            return FailPlain("no track " + std::to_string(only) + " (the file has " + std::to_string(tracks.size()) +
                             ")");
        }
        for (const Track& t : tracks) {
            if (only >= 0 && t.index != only) {
                // A track nobody reads would fill its queue up to the
                // scanner's limit and then hold the scanner; a player that
                // ignores a track disables it.
                zuRealReadTrackSetParameter(file.get(), t.handle, PARAM_DISABLE_TRACK, 1);
                continue;
            }
            Pull p;
            p.track = t;
            if (o.mode == Mode::Time && o.seekFirst && o.seekMs > 0) {
                p.next = o.seekMs > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(o.seekMs);
            }
            pulls->push_back(std::move(p));
        }
        return -1;
    }

    int Samples() {
        const auto start = std::chrono::steady_clock::now();
        if (int rc = Open(o.mode == Mode::Preview ? OpenKind::Preview : OpenKind::Full); rc >= 0) return rc;
        std::vector<Pull> pulls;
        if (int rc = SelectPulls(o.track, &pulls); rc >= 0) return rc;
        if (int rc = SeekFirst(); rc >= 0) return rc;
        fingerprint = !o.summaryOnly;
        // Sample lines on the same terminal would scroll the progress line
        // away with every sample.
        Progress bar("samples", FileDurationMs(), Progress::Unit::Ms,
                     StderrIsTerminal() && (o.summaryOnly || !StdoutIsTerminal()));
        progress = &bar;
        wholeRead = true;
        int rc = o.mode == Mode::Preview ? PullPreview(&pulls) : PullQueued(&pulls, o.mode == Mode::Time);
        bar.Finish();
        progress = nullptr;
        if (rc != kExitOk) return rc;
        WarnAfterWholeRead();
        PrintSummary(pulls, MsSince(start));
        return kExitOk;
    }

    // Index and time modes: both tracks from one thread, the one whose next
    // sample is earlier first, so that neither queue runs far ahead of the
    // other (the scanner holds when a queue spans five minutes).
    int PullQueued(std::vector<Pull>* pulls, bool byTime) {
        for (;;) {
            bool anyOpen = false;
            Pull* best = nullptr;
            for (Pull& p : *pulls) {
                if (p.ended) continue;
                anyOpen = true;
                uint32_t failure = 0;
                if (!p.pending && !Query(&p, byTime, &failure)) {
                    return Fail("track " + std::to_string(p.track.index) + " sample " + std::to_string(p.next), failure);
                }
                if (p.pending && (best == nullptr || p.pendingTs < best->pendingTs)) best = &p;
            }
            if (!anyOpen) return kExitOk;
            if (best == nullptr) {
                SleepBriefly();
                continue;
            }
            if (int rc = Fetch(best, byTime); rc != kExitOk) return rc;
        }
    }

    int Fetch(Pull* p, bool byTime) {
        const uint32_t size = p->pendingSize & ~ZUREALREAD_KEY_FRAME_BIT;
        if (p->buffer.size() < size) p->buffer.resize(size);
        SampleRecord r{};
        r.buffer = p->buffer.data();
        if (byTime) {
            r.timestamp = p->next;
        } else {
            r.index = p->next;
        }
        const uint32_t code = Request(p->track, byTime, &r);
        // Named only on failure: a full demux builds no text per sample.
        const uint32_t number = byTime ? p->pendingIndex : p->next;
        auto which = [&] { return "track " + std::to_string(p->track.index) + " sample " + std::to_string(number); };
        if (code == ERR_END_OF_STREAM) {
            // The size query found the entry, so the scan saw its packets:
            // either the file ends inside them or a read failed.
            if (int rc = CutShort(p->track, number); rc != kExitOk) return rc;
            p->ended = true;
            p->pending = false;
            return kExitOk;
        }
        if (code != ERR_NONE) return Fail(which() + ": read failed", code);
        if (r.size != p->pendingSize) {
            return FailPlain(which() + ": size " + std::to_string(r.size) + " differs from the size query's " +
                             std::to_string(p->pendingSize));
        }
        Sample s;
        std::string why;
        if (!Decode(p->track.video, p->buffer.data(), r.size, &s, &why, fingerprint)) {
            return FailPlain(which() + ": " + why);
        }
        if (byTime) {
            s.index = r.index;
            if (s.ts < p->next) return FailPlain(which() + ": found by time before the wanted time");
            p->next = s.ts == 0xFFFFFFFFu ? s.ts : s.ts + 1;
            if (s.ts == 0xFFFFFFFFu) p->ended = true;
        } else {
            s.index = p->next;
            if (s.ts != r.timestamp) return FailPlain(which() + ": header timestamp differs from the record's");
            ++p->next;
        }
        p->pending = false;
        ++p->samples;
        p->bytes += s.bytes;
        if (progress) progress->Update(s.ts);
        return Deliver(p->track, s, p->buffer.data());
    }

    int Deliver(const Track& t, const Sample& s, const uint8_t* buffer) {
        if (sink) return sink(t, s, buffer);
        if (!o.summaryOnly) PrintSample(t, s);
        return kExitOk;
    }

    // Preview: one track, its frames in file order, scanned on this thread.
    // The frame leaves the queue whatever the buffer, so the buffer is made
    // large enough for any sample of the file: a sample holds bytes of the
    // file, a header and a segment table of at most one entry per 12-byte
    // packet header.
    int PullPreview(std::vector<Pull>* pulls, uint32_t limit = 0xFFFFFFFFu) {
        uint64_t fileSize = 0;
        if (!FileSize(o.file, &fileSize)) return FailPlain("cannot read the file size");
        const uint64_t capacity = 2 * fileSize + 4096;
        if (capacity > SIZE_MAX) return FailPlain("the file is too large to preview here");
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(capacity)]);
        if (!buffer) return FailPlain("out of memory for the preview buffer");
        // The preview reader keeps one track; report its frames under it.
        Pull* p = nullptr;
        for (Pull& candidate : *pulls) {
            if (p == nullptr || (candidate.track.video && !p->track.video)) p = &candidate;
        }
        if (p == nullptr) return kExitOk;
        for (Pull& other : *pulls) {
            if (&other != p) other.ended = true;
        }
        for (uint32_t index = 0; index < limit; ++index) {
            SampleRecord r{};
            r.buffer = buffer.get();
            uint32_t code;
            while ((code = zuRealReadTrackGetNextFramePrvw(file.get(), p->track.handle, &r)) == ERR_RETRY) {
                SleepBriefly();
                r = SampleRecord{};
                r.buffer = buffer.get();
            }
            if (code == ERR_END_OF_STREAM) return kExitOk;
            const std::string which = "preview frame " + std::to_string(index);
            if (code != ERR_NONE) return Fail(which, code);
            if ((r.size & ~ZUREALREAD_KEY_FRAME_BIT) > capacity) {
                return FailPlain(which + ": larger than the file allows");
            }
            Sample s;
            std::string why;
            if (!Decode(p->track.video, buffer.get(), r.size, &s, &why, fingerprint)) {
                return FailPlain(which + ": " + why);
            }
            if (s.ts != r.timestamp) return FailPlain(which + ": header timestamp differs from the record's");
            s.index = index;
            ++p->samples;
            p->bytes += s.bytes;
            if (progress) progress->Update(progress->CountsFrames() ? uint64_t(index) + 1 : s.ts);
            if (int rc = Deliver(p->track, s, buffer.get()); rc != kExitOk) return rc;
        }
        return kExitOk;
    }

    void PrintSummary(const std::vector<Pull>& pulls, double elapsedMs) {
        if (o.json) {
            std::string list = "[";
            for (size_t i = 0; i < pulls.size(); ++i) {
                JsonObject t;
                t.Str("type", "track").Num("track", uint64_t(pulls[i].track.index)).Str("kind", pulls[i].track.video ? "video" : "audio");
                t.Num("samples", pulls[i].samples).Num("bytes", pulls[i].bytes);
                list += (i ? "," : "") + t.Text();
            }
            list += "]";
            JsonObject j;
            j.Str("type", "summary").Raw("tracks", list).Raw("open_elapsed_ms", std::to_string(openMs));
            j.Raw("elapsed_ms", std::to_string(elapsedMs));
            std::printf("%s\n", j.Text().c_str());
            return;
        }
        std::printf("summary:");
        for (size_t i = 0; i < pulls.size(); ++i) {
            std::printf("%s track %d (%s): %" PRIu64 " samples, %" PRIu64 " bytes", i ? ";" : "",
                        pulls[i].track.index, pulls[i].track.video ? "video" : "audio", pulls[i].samples,
                        pulls[i].bytes);
        }
        std::printf("%s open %.3f ms, elapsed %.3f ms\n", pulls.empty() ? "" : ";", openMs, elapsedMs);
    }

    // ---- preview, extract, plot ----------------------------------------------

    // A file rmprobe writes, closed on every path; Close reports whether
    // every byte reached it.
    struct OutFile {
        explicit OutFile(const std::string& p) : path(p), f(std::fopen(p.c_str(), "wb")) {}
        ~OutFile() {
            if (f) std::fclose(f);
        }
        OutFile(const OutFile&) = delete;
        OutFile& operator=(const OutFile&) = delete;
        bool Write(const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }
        bool Print(const std::string& text) { return Write(text.data(), text.size()); }
        bool Close() {
            const bool ok = std::fclose(f) == 0;
            f = nullptr;
            return ok;
        }
        std::string path;
        FILE* f;
    };

    static std::string SystemReason(const char* doing) {
        return std::string(doing) + " (" + std::strerror(errno) + ")";
    }

    // The preview open's first N frames, each written whole as the library
    // delivered it, with an index of timestamps, sizes and key flags.
    int Preview() {
        if (int rc = Open(OpenKind::Preview); rc >= 0) return rc;
        std::vector<Pull> pulls;
        if (int rc = SelectPulls(-1, &pulls); rc >= 0) return rc;
        if (int rc = SeekFirst(); rc >= 0) return rc;
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::u8path(o.out), error);
        if (error) return FailOutput(o.out, "cannot create the directory (" + error.message() + ")");
        const std::string indexPath = o.out + "/index.txt";
        OutFile index(indexPath);
        if (!index.f) return FailOutput(indexPath, SystemReason("cannot create"));
        bool headerWritten = false;
        uint32_t written = 0;
        Progress bar("preview", o.frames, Progress::Unit::Frames, StderrIsTerminal());
        progress = &bar;
        sink = [&](const Track& t, const Sample& s, const uint8_t* buffer) {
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
                    return FailOutput(indexPath, SystemReason("cannot write"));
                }
                headerWritten = true;
            }
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06" PRIu32 ".bin", s.index);
            const std::string path = o.out + "/" + name;
            OutFile frame(path);
            if (!frame.f) return FailOutput(path, SystemReason("cannot create"));
            if (!frame.Write(buffer, s.size) || !frame.Close()) return FailOutput(path, SystemReason("cannot write"));
            char line[96];
            std::snprintf(line, sizeof line, "%s %" PRIu32 " %" PRIu32 " %d\n", name, s.ts, s.size, s.key ? 1 : 0);
            if (!index.Print(line)) return FailOutput(indexPath, SystemReason("cannot write"));
            std::printf("%s/%s ts=%" PRIu32 " size=%" PRIu32 " key=%d\n", o.out.c_str(), name, s.ts, s.size,
                        s.key ? 1 : 0);
            ++written;
            return kExitOk;
        };
        const int rc = PullPreview(&pulls, o.frames);
        bar.Finish();
        progress = nullptr;
        if (rc != kExitOk) return rc;
        if (!index.Close()) return FailOutput(indexPath, SystemReason("cannot write"));
        std::printf("wrote %" PRIu32 " frame%s to %s%s\n", written, written == 1 ? "" : "s", o.out.c_str(),
                    written < o.frames ? " (the data ended first)" : "");
        return kExitOk;
    }

    // One track's payloads back to back, with OUT.idx beside them.
    int Extract() {
        if (int rc = Open(OpenKind::Full); rc >= 0) return rc;
        std::vector<Pull> pulls;
        if (int rc = SelectPulls(o.track, &pulls); rc >= 0) return rc;
        const std::string indexPath = o.out + ".idx";
        OutFile out(o.out);
        if (!out.f) return FailOutput(o.out, SystemReason("cannot create"));
        OutFile index(indexPath);
        if (!index.f) return FailOutput(indexPath, SystemReason("cannot create"));
        const Track& t = pulls[0].track;
        // "dnet" audio is AC-3 stored with the two bytes of every 16-bit
        // word swapped. The payloads go out as stored unless --ac3 asks
        // for standard AC-3, the byte order an AC-3 decoder reads.
        uint32_t fourcc = 0;
        const bool dnet = !t.video && Get(t, PARAM_CODEC_FOURCC, &fourcc) && fourcc == zurealread_client::FourCC('d', 'n', 'e', 't');
        if (o.ac3 && !dnet) {
            return FailPlain("--ac3: track " + std::to_string(t.index) + " is " +
                             (t.video ? std::string("video") : FourCCText(fourcc)) + ", not dnet (AC-3) audio");
        }
        const char* byteOrder = !dnet    ? ""
                                : o.ac3 ? "# dnet audio written as standard AC-3 (the bytes of every 16-bit word swapped back)\n"
                                        : "# dnet audio as stored: AC-3 with the bytes of every 16-bit word swapped "
                                          "(extract --ac3 writes standard AC-3)\n";
        const std::string header = "# track " + std::to_string(t.index) + (t.video ? " (video)" : " (audio)") +
                                   " of " + o.file + "\n" + byteOrder + "# offset, size, timestamp (ms), key (1: key frame)" +
                                   (t.video ? ", the segments' offsets within the frame" : "") + "\n";
        std::vector<uint8_t> swapped;
        if (!index.Print(header)) return FailOutput(indexPath, SystemReason("cannot write"));
        uint32_t d[2] = {0, 0};
        const uint64_t trackMs = zuRealReadTrackGetParameter(file.get(), t.handle, PARAM_DURATION, d) == ERR_NONE
                                     ? (uint64_t(d[1]) << 32 | d[0]) / 10000
                                     : FileDurationMs();
        Progress bar("extract", trackMs, Progress::Unit::Ms, StderrIsTerminal());
        progress = &bar;
        uint64_t offset = 0;
        sink = [&](const Track& track, const Sample& s, const uint8_t* buffer) {
            const uint8_t* payload = buffer + s.payloadOffset;
            if (o.ac3) {
                swapped.assign(payload, payload + s.bytes);
                for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
                payload = swapped.data();
            }
            if (!out.Write(payload, s.bytes)) return FailOutput(o.out, SystemReason("cannot write"));
            char line[96];
            std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu32 " %" PRIu32 " %d", offset, s.bytes, s.ts,
                          s.key ? 1 : 0);
            std::string text = line;
            if (track.video) {
                // Decode checked the table: s.segments entries right after
                // the header, each a valid offset into the frame.
                for (uint32_t i = 0; i < s.segments; ++i) {
                    VideoSegmentEntry e;
                    std::memcpy(&e, buffer + sizeof(VideoSampleHeader) + size_t(i) * sizeof e, sizeof e);
                    text += " " + std::to_string(e.offset);
                }
            }
            text += "\n";
            if (!index.Print(text)) return FailOutput(indexPath, SystemReason("cannot write"));
            offset += s.bytes;
            return kExitOk;
        };
        wholeRead = true;
        const int rc = PullQueued(&pulls, false);
        bar.Finish();
        progress = nullptr;
        if (rc != kExitOk) return rc;
        WarnAfterWholeRead();
        if (!out.Close()) return FailOutput(o.out, SystemReason("cannot write"));
        if (!index.Close()) return FailOutput(indexPath, SystemReason("cannot write"));
        std::printf("track %d (%s): %" PRIu64 " samples, %" PRIu64 " bytes to %s, index %s\n", t.index,
                    t.video ? "video" : "audio", pulls[0].samples, pulls[0].bytes, o.out.c_str(), indexPath.c_str());
        if (dnet) {
            std::printf(o.ac3 ? "dnet audio written as standard AC-3\n"
                              : "dnet audio written as stored: AC-3 with the bytes of every 16-bit word swapped; "
                                "extract --ac3 writes standard AC-3\n");
        }
        return kExitOk;
    }

    // What the legend says of a track: kind, codec and its main parameters.
    std::string PlotLabel(const Track& t) {
        uint32_t fourcc = 0;
        std::string label = t.video ? "video" : "audio";
        if (Get(t, PARAM_CODEC_FOURCC, &fourcc)) label += " " + FourCCText(fourcc);
        if (t.video) {
            uint32_t size[2] = {0, 0};
            if (Get(t, PARAM_VIDEO_SIZE, size)) label += " " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
        } else {
            uint32_t format[3] = {0, 0, 0};
            if (Get(t, PARAM_AUDIO_FORMAT, format)) {
                label += " " + std::to_string(format[0]) + " Hz " + std::to_string(format[1]) + " ch";
            }
        }
        return label;
    }

    // Every sample's timestamp, size and key flag, drawn as an SVG picture.
    int Plot() {
        if (int rc = Open(OpenKind::Full); rc >= 0) return rc;
        std::vector<Pull> pulls;
        if (int rc = SelectPulls(-1, &pulls); rc >= 0) return rc;
        PlotInput input;
        input.title = o.file;
        input.durationMs = FileDurationMs();
        input.bucketMs = o.bucketMs;
        for (const Pull& p : pulls) {
            PlotTrack t;
            t.index = p.track.index;
            t.video = p.track.video;
            t.label = PlotLabel(p.track);
            input.tracks.push_back(std::move(t));
        }
        Progress bar("plot", input.durationMs, Progress::Unit::Ms, StderrIsTerminal());
        progress = &bar;
        sink = [&](const Track& track, const Sample& s, const uint8_t*) {
            for (PlotTrack& t : input.tracks) {
                if (t.index == track.index) t.samples.push_back(PlotSample{s.ts, s.bytes, s.key});
            }
            return kExitOk;
        };
        wholeRead = true;
        const int rc = PullQueued(&pulls, false);
        bar.Finish();
        progress = nullptr;
        if (rc != kExitOk) return rc;
        WarnAfterWholeRead();
        const std::string svg = RenderPlot(input);
        OutFile out(o.out);
        if (!out.f) return FailOutput(o.out, SystemReason("cannot create"));
        if (!out.Print(svg) || !out.Close()) return FailOutput(o.out, SystemReason("cannot write"));
        uint64_t samples = 0;
        for (const Pull& p : pulls) samples += p.samples;
        std::printf("wrote %s: %zu tracks, %" PRIu64 " samples, %.3f s\n", o.out.c_str(), pulls.size(), samples,
                    input.durationMs / 1000.0);
        return kExitOk;
    }

    // ---- seek ---------------------------------------------------------------

    // A size query (null buffer), repeated while the library answers
    // ERR_RETRY. Returns -1 with *found set when done, else the exit code.
    int QueryOne(const Track& t, bool byTime, uint32_t want, SampleRecord* r, bool* found) {
        *found = false;
        *r = SampleRecord{};
        if (byTime) {
            r->timestamp = want;
        } else {
            r->index = want;
        }
        const uint32_t code = Request(t, byTime, r);
        if (code == ERR_END_OF_STREAM || (byTime && code == ERR_FAILED)) return -1;
        if (code != ERR_NONE) {
            return Fail("track " + std::to_string(t.index) + (byTime ? " at " : " sample ") + std::to_string(want), code);
        }
        *found = true;
        return -1;
    }

    // The oldest sample still queued: by time from 0, then that index for
    // its own timestamp (a by-time query keeps the time asked for). The
    // scanner may give the index back between the two queries, while it
    // drops what lies before a seek target: then ask again.
    int OldestQueued(const Track& t, SampleRecord* r, bool* found) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (int rc = QueryOne(t, true, 0, r, found); rc >= 0 || !*found) return rc;
            const uint32_t index = r->index;
            *r = SampleRecord{};
            r->index = index;
            const uint32_t code = Request(t, false, r);
            if (code == ERR_FAILED) continue;  // given back meanwhile
            *found = code == ERR_NONE;
            if (code != ERR_NONE && code != ERR_END_OF_STREAM) {
                return Fail("track " + std::to_string(t.index) + " sample " + std::to_string(index), code);
            }
            r->index = index;
            return -1;
        }
        *found = false;
        return -1;
    }

    // Reads the sample that a size query found by time (at `index`).
    // Returns -1 when done, else the exit code; *cut is set when the file
    // ends inside the sample.
    int ReadByTime(const Track& t, uint32_t want, uint32_t size, uint32_t index, Sample* s, bool* cut) {
        *cut = false;
        const std::string which = "track " + std::to_string(t.index) + " at " + std::to_string(want);
        std::vector<uint8_t> buffer(size & ~ZUREALREAD_KEY_FRAME_BIT);
        SampleRecord full{};
        full.buffer = buffer.data();
        full.timestamp = want;
        const uint32_t code = Request(t, true, &full);
        if (code == ERR_END_OF_STREAM) {
            *cut = true;
            const int rc = CutShort(t, index);
            return rc == kExitOk ? -1 : rc;
        }
        if (code != ERR_NONE) return Fail(which + ": read failed", code);
        if (full.size != size) return FailPlain(which + ": size differs from the size query's");
        std::string why;
        if (!Decode(t.video, buffer.data(), full.size, s, &why)) return FailPlain(which + ": " + why);
        s->index = full.index;
        return -1;
    }

    void PrintNone(const Track& t, int64_t ms, const char* by) {
        if (o.json) {
            JsonObject j;
            j.Str("type", "sample").SignedNum("target_ms", ms).Str("by", by).Num("track", uint64_t(t.index));
            j.Raw("index", "null");
            std::printf("%s\n", j.Text().c_str());
        } else {
            std::printf("  %s: track=%d none\n", by, t.index);
        }
    }

    // After each seek: every track's oldest queued sample and its
    // first sample at or after the target (by time). Until the samples at
    // the target are found nothing is read with a buffer: a read marks its
    // sample consumed, and while nothing has been consumed since the seek
    // the scanner may drop queued samples stamped before the target to make
    // room, which a target far beyond the scan position needs.
    int Seek() {
        if (int rc = Open(OpenKind::Full); rc >= 0) return rc;
        const auto commandStart = std::chrono::steady_clock::now();
        for (int64_t ms : o.seekTimes) {
            int64_t ticks = ms * 10000;
            // Every handle's counts before the seek call: what each did
            // from here until the first samples are fetched is the seek's.
            std::vector<HandleCounts> before;
            if (o.countCallbacks) before = CountsByHandle();
            const auto seekStart = std::chrono::steady_clock::now();
            const uint32_t code = zuRealReadFileSetParameter(file.get(), PARAM_SEEK_POSITION,
                                                             reinterpret_cast<uintptr_t>(&ticks));
            const double seekMs = MsSince(seekStart);
            if (code != ERR_NONE) return Fail("seek to " + std::to_string(ms) + " ms failed", code);
            const uint32_t want = ms < 0 ? 0 : ms > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(ms);
            std::vector<SampleRecord> first(tracks.size());
            std::vector<SampleRecord> at(tracks.size());
            std::vector<bool> haveFirst(tracks.size());
            std::vector<bool> haveAt(tracks.size());
            for (size_t i = 0; i < tracks.size(); ++i) {
                bool found = false;
                // The oldest sample still queued: by time from 0, since the
                // throttle may already have given back index 0 and those
                // after it (they lie before the target).
                if (int rc = OldestQueued(tracks[i], &first[i], &found); rc >= 0) return rc;
                haveFirst[i] = found;
            }
            for (size_t i = 0; i < tracks.size(); ++i) {
                bool found = false;
                if (int rc = QueryOne(tracks[i], true, want, &at[i], &found); rc >= 0) return rc;
                haveAt[i] = found;
            }
            if (!o.json) std::printf("seek %" PRId64 " ms:\n", ms);
            for (size_t i = 0; i < tracks.size(); ++i) {
                const Track& t = tracks[i];
                if (!haveFirst[i]) {
                    PrintNone(t, ms, "first");
                } else if (o.json) {
                    JsonObject j;
                    j.Str("type", "sample").SignedNum("target_ms", ms).Str("by", "first");
                    j.Num("track", uint64_t(t.index)).Num("index", first[i].index);
                    j.Num("ts", first[i].timestamp).Num("size", first[i].size & ~ZUREALREAD_KEY_FRAME_BIT);
                    j.Num("key", (first[i].size & ZUREALREAD_KEY_FRAME_BIT) ? 1 : 0);
                    std::printf("%s\n", j.Text().c_str());
                } else {
                    std::printf("  first: track=%d index=%" PRIu32 " ts=%" PRIu32 " size=%" PRIu32 " key=%d (size query only)\n",
                                t.index, first[i].index, first[i].timestamp, first[i].size & ~ZUREALREAD_KEY_FRAME_BIT,
                                (first[i].size & ZUREALREAD_KEY_FRAME_BIT) ? 1 : 0);
                }
                if (!haveAt[i]) {
                    PrintNone(t, ms, "at");
                    continue;
                }
                Sample s;
                bool cut = false;
                if (int rc = ReadByTime(t, want, at[i].size, at[i].index, &s, &cut); rc >= 0) return rc;
                if (cut) {
                    PrintNone(t, ms, "at");
                    continue;
                }
                PrintSample(t, s, "at", ms);
            }
            const double elapsedMs = MsSince(seekStart);
            std::vector<HandleCounts> window;
            if (o.countCallbacks) window = CountsBetween(before, CountsByHandle());
            PrintSeek(ms, seekMs, elapsedMs, window);
        }
        if (o.countCallbacks) PrintRunCallbacks(MsSince(commandStart));
        return kExitOk;
    }

    // A list of handles' counts as JSON, and as text lines.
    static std::string HandlesJson(const std::vector<HandleCounts>& handles) {
        std::string list = "[";
        for (size_t i = 0; i < handles.size(); ++i) {
            const HandleCounts& h = handles[i];
            JsonObject j;
            j.Str("type", "handle").Num("handle", h.id).Str("mode", h.mode == OPEN_MODE_READER ? "reader" : "scanner");
            j.Num("seeks", h.counts.seeks).Num("reads", h.counts.reads).Num("bytes", h.counts.bytesRead);
            j.Num("sizes", h.counts.sizes).Raw("closed", h.closed ? "true" : "false");
            list += (i ? "," : "") + j.Text();
        }
        return list + "]";
    }
    static void PrintHandles(const std::vector<HandleCounts>& handles) {
        CallbackCounts all;
        for (const HandleCounts& h : handles) {
            std::printf("    handle %" PRIu32 " (%s%s): %" PRIu64 " seeks, %" PRIu64 " reads, %" PRIu64 " bytes\n", h.id,
                        h.mode == OPEN_MODE_READER ? "reader" : "scanner", h.closed ? ", closed" : "", h.counts.seeks,
                        h.counts.reads, h.counts.bytesRead);
            all.seeks += h.counts.seeks;
            all.reads += h.counts.reads;
            all.bytesRead += h.counts.bytesRead;
        }
        std::printf("    all %zu handles: %" PRIu64 " seeks, %" PRIu64 " reads, %" PRIu64 " bytes\n", handles.size(),
                    all.seeks, all.reads, all.bytesRead);
    }

    // What one seek cost: the time of the seek call and until its first
    // samples were fetched and, with --count-callbacks, every callback of
    // every handle in that time (the scanners keep reading after the seek
    // call returns, while the first samples are awaited: that is counted
    // too), handle by handle.
    void PrintSeek(int64_t ms, double seekMs, double elapsedMs, const std::vector<HandleCounts>& window) {
        if (o.json) {
            JsonObject j;
            j.Str("type", "seek").SignedNum("target_ms", ms).Raw("seek_elapsed_ms", std::to_string(seekMs));
            j.Raw("elapsed_ms", std::to_string(elapsedMs));
            if (o.countCallbacks) j.Raw("handles", HandlesJson(window));
            std::printf("%s\n", j.Text().c_str());
            return;
        }
        std::printf("  took %.3f ms (the seek call %.3f ms) until its first samples were fetched\n", elapsedMs,
                    seekMs);
        if (!o.countCallbacks) return;
        std::printf("  callbacks in that time, by handle:\n");
        PrintHandles(window);
    }

    // Every callback since the open, per handle: what the whole command
    // read, to compare with what the system saw the process read.
    void PrintRunCallbacks(double elapsedMs) {
        const std::vector<HandleCounts> handles = CountsByHandle();
        if (o.json) {
            JsonObject j;
            j.Str("type", "summary").Raw("handles", HandlesJson(handles)).Raw("elapsed_ms", std::to_string(elapsedMs));
            std::printf("%s\n", j.Text().c_str());
            return;
        }
        std::printf("callbacks since the open, by handle:\n");
        PrintHandles(handles);
    }

    const Options& o;
    const FileOperations* ops = nullptr;
    FileHandle file;
    std::vector<Track> tracks;
    double openMs = 0;
    // The command's progress line, while one runs.
    Progress* progress = nullptr;
    // Where each fetched sample goes: printed when this is empty (samples),
    // else handed to it with the buffer that holds it; a result other than
    // kExitOk ends the run with that code.
    std::function<int(const Track&, const Sample&, const uint8_t*)> sink;
    // Whether samples are fingerprinted (samples without --summary).
    bool fingerprint = false;
    // The first sample found cut short, and whether the command reads the
    // whole file (then the warning waits for the end of the read).
    zurealread_client::CutPlace cut;
    bool wholeRead = false;
};

}  // namespace
}  // namespace rmprobe

int main(int argc, char** argv) {
    rmprobe::Options options;
    options.file = rmprobe::BundledSamplePath(argc > 0 ? argv[0] : nullptr);
    rmprobe::SetBundledSample(options.file);
    const int parsed = rmprobe::ParseOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;
    rmprobe::Probe probe(options);
    const int rc = probe.Run();
    std::fflush(stdout);
    return rc;
}
