/*
 * Turns argv into an Options in three steps: the command word is resolved first, then one loop
 * over the remaining words sets fields or collects positional words, and last the positional words
 * are shared out according to the command. The command has to come first because it decides which
 * options are accepted. Fields that no option touches keep what the caller or the defaults put
 * there, which is how a missing FILE falls back to the path already in the struct. Parsing stops
 * at the first error, so a failed parse may leave the struct partly filled.
 */
#include "options.h"

#include <cstdio>
#include <initializer_list>

#include "help.h"

#ifndef ZUREALREAD_VERSION
#define ZUREALREAD_VERSION "unknown"
#endif

namespace rmprobe {
namespace {

// Accepts decimal digits alone, with limit included in the range. The cap of 19 digits keeps v
// from wrapping, since 9999999999999999999 still fits 64 bits; leading zeros count towards it.
// *out is written only on success.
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
    // Only one minus is stripped, and the rest must be digits: "-250" gives -250, while "-" leaves
    // an empty string and "--5" leaves "-5", both refused.
    const bool negative = !s.empty() && s[0] == '-';
    uint64_t v;
    // Bounded so that ms * 10 000 fits an int64_t.
    if (!ParseUnsigned(negative ? s.substr(1) : s, 900000000000000ull, &v)) return false;
    *out = negative ? -int64_t(v) : int64_t(v);
    return true;
}

// Separates times from other words in two places: "-500" is a positional word and not an unknown
// option, and seek's first word is a FILE only if it is no time. A file named 1500 therefore has
// to be given to seek as ./1500.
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

}  // namespace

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
    // The option loop tests o->command through is(), so it must be set before the loop starts.
    if (!CommandFromName(command, &o->command)) return UsageError("", "unknown command '" + command + "'");
    o->commandName = command;
    // An option given to a command that does not take it fails this test and drops through the
    // chain to the unknown option error: plot --md5 ends there.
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
        // Takes the next word whatever it looks like, so --seek -500 works and -o --json names a
        // file "--json". Advancing i keeps the loop from reading the value again as an option.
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
            // ParseUnsigned must come before the test of n, which is unset until it succeeds.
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
            // Zero is refused here because bucketMs 0 already means that no width was asked for.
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
            // A lone "-" is too short for this branch and a negative number passes LooksLikeMs, so
            // both are kept as positional words.
            return usage("unknown option '" + a + "' for " + command);
        } else {
            positional.push_back(a);
        }
    }
    // samples can do without --track, as -1 stands for every track; extract cannot, hence the
    // separate flag.
    if (o->command == Command::Extract && !haveTrack) return usage("extract wants --track N");
    if ((o->command == Command::Extract || o->command == Command::Plot) && !haveOut) {
        return usage(command + " wants -o FILE");
    }
    if (o->command == Command::Preview && !haveOut) o->out = ".";
    size_t next = 0;
    if (o->command == Command::Seek) {
        // With "movie.rm 1000 -5" the file is movie.rm and the times are 1000 and -5. With "1000
        // -5" next stays 0, so both words are times and o->file keeps its earlier value.
        if (!positional.empty() && !LooksLikeMs(positional[0])) o->file = positional[next++];
        for (; next < positional.size(); ++next) {
            int64_t ms;
            if (!ParseMs(positional[next], &ms)) return usage("'" + positional[next] + "' is not a time in ms");
            o->seekTimes.push_back(ms);
        }
        if (o->seekTimes.empty()) return usage("seek wants at least one time in ms");
    } else if (o->command == Command::Check) {
        // Without a FILE, check gets a list holding just the default path, so the list is never
        // empty.
        o->files = positional.empty() ? std::vector<std::string>{o->file} : positional;
    } else {
        if (positional.size() > 1) return usage("one FILE at most");
        if (!positional.empty()) o->file = positional[0];
    }
    // Zero cannot mean "go on", because a printed help page returns kExitOk, which is 0.
    return -1;
}

}  // namespace rmprobe
