/*
 * Holds rmprobe's help texts in one table and joins them into three kinds of answer: the general
 * help, one command's full page, and the short usage shown after a mistake. Nothing is printed
 * here; each builder returns a string for its caller to print. The general help and the command
 * pages end in a shared tail that names the bundled sample, so SetBundledSample has to run before
 * them for the real path to appear. A name that is not in the table gives an empty page but still
 * gives a usage text.
 */
#include "help.h"

namespace rmprobe {
namespace {

// One row of the table. The four fields have the same type and are filled by position, so two of
// them exchanged would still compile and show up only in the output. They point at string
// literals, which last as long as the program, so nothing here is owned or freed.
struct CommandText {
    // The word typed on the command line. It must be at most 9 characters, because GeneralHelp
    // pads it to that width, and under 9 if a space is to follow it.
    const char* name;
    // Holds no line break of its own: GeneralHelp adds one, and puts the text after a name column
    // that ends at character 11.
    const char* summary;  // one line for the overview
    // Has to begin with the six characters "usage:", which AllSynopses overwrites with spaces in
    // all rows but the first, and has to end with a line break, because the next text is appended
    // straight after it. Further lines carry their own indent, as in the row for samples.
    const char* synopsis; // "usage: rmprobe NAME ..." lines
    // Ends with a line break too, so that the one CommandHelp adds makes an empty line before the
    // common options. The common options and the exit status are left out, since they are appended
    // to each page; check describes its own exit status because it has one more.
    const char* body;     // what it does and its own options
};

// The rows' order is the order in the general help. A new row needs no other change here, since
// the loops take the array's own length, but the command still has to be dispatched elsewhere.
// Neighbouring literals join into one, and only the commas part the fields: a comma lost between
// two fields would merge them and leave `body` null, which CommandHelp cannot append. The bodies
// repeat facts that live in code, so they must change with it: the statuses 0, 1 and 3 under check
// are the constants in check.h, and the columns under extract are those RunExtract writes.
const CommandText kCommands[] = {
    {"info", "the file's duration and every track's parameters and codec header",
     "usage: rmprobe info [FILE] [--json] [--full | --oma]\n",
     "Prints the file duration, its title, author, copyright and comment (those\n"
     "that are not empty; JSON: null for those the file lacks), a line\n"
     "\"damaged: ...\" when the header walk lost something (header bytes passed\n"
     "over, a stream or an index dropped), the track count, and per track its\n"
     "index, kind, codec FourCC, duration, the audio (sample rate, channels,\n"
     "bits, byte rate) or video (width, height, frame rate) parameters, the\n"
     "codec header and the track information record; for a stream whose data\n"
     "hold several codec headers, which one the track uses and the rule that\n"
     "named it. Opens the headers only (zuRealReadFileOpenFP). A file of which\n"
     "the library keeps no track is a failure (exit 1). The texts are shown as\n"
     "UTF-8 where they are, as ISO-8859-1 where they are not, control\n"
     "characters escaped.\n"
     "\n"
     "  --full   open with the scanners running (zuRealReadFileOpen)\n"
     "  --oma    open with the variant header rules (zuRealReadOMAFileOpen)\n"
     "  --json   one JSON object (docs/rmprobe-json.md)\n"},
    {"samples", "every sample, one line each, with an MD5 of its payload",
     "usage: rmprobe samples [FILE] [--track N] [--mode index|time|preview] [--seek MS]\n"
     "                       [--json] [--summary]\n",
     "Pulls every sample of every track and prints one line each: track, index,\n"
     "timestamp (ms), size, key flag, segments, payload bytes and the MD5 of the\n"
     "payload (video: the frame bytes after the segment table; audio: the payload\n"
     "after the header), then a summary line. Both tracks are read from one\n"
     "thread, the one whose next sample is earlier first.\n"
     "\n"
     "  --track N        read track N only; the other is disabled\n"
     "  --mode index     ask by index (the default)\n"
     "  --mode time      ask by time, each time 1 ms past the previous sample\n"
     "  --mode preview   the preview open's frames in file order (one track)\n"
     "  --seek MS        seek to MS first\n"
     "  --summary        print only the summary line and fingerprint nothing\n"
     "  --json           one JSON object a line (docs/rmprobe-json.md)\n"},
    {"seek", "the first samples after seeks to the given times",
     "usage: rmprobe seek [FILE] MS [MS...] [--json] [--count-callbacks]\n",
     "For each MS: seeks there, then prints each track's first queued sample\n"
     "(from a size query, so that nothing is consumed) and its first sample at\n"
     "or after MS. A FILE that looks like a number is taken as one: write\n"
     "./1000 for a file named 1000.\n"
     "Nothing is read beyond those samples, so the library's scan holds still\n"
     "once another track's queue spans five minutes; a request only a later\n"
     "packet can answer (audio all stamped alike, a packet stamped far ahead)\n"
     "is given up after 5 s with a warning and shown as none.\n"
     "\n"
     "  --count-callbacks  also print, handle by handle (the reader's and each\n"
     "                     scanner's), the seek, read and size callbacks made\n"
     "                     from each seek call until its first samples were\n"
     "                     fetched, and at the end those since the open\n"
     "  --json             one JSON object a line (docs/rmprobe-json.md)\n"},
    {"preview", "writes the preview open's first frames to files, as decoder samples",
     "usage: rmprobe preview [FILE] [-n N] [-o DIR] [--seek MS]\n",
     "Opens the file for preview (zuRealReadFileOpenPrvw: one track, the video\n"
     "track when there is one, read on this thread) and writes its first N\n"
     "frames, as the library delivers them, to DIR/frame-000000.bin and on:\n"
     "each file is the whole sample as the library wrote it (the sample header,\n"
     "for video the segment table, then the payload), in this machine's layout;\n"
     "its addresses are those of rmprobe's buffer. DIR/index.txt has one line a\n"
     "frame: file name, timestamp (ms), size in bytes, key flag. Fewer than N\n"
     "files are written when the data end first. DIR is created if need be.\n"
     "\n"
     "  -n N      frames to write (default 10)\n"
     "  -o DIR    where to write them (default: the current directory)\n"
     "  --seek MS seek to MS first; the frames then start at the scan position\n"
     "            the seek chose\n"},
    {"extract", "writes one track's payloads to a file, with an index beside it",
     "usage: rmprobe extract [FILE] --track N -o OUT [--ac3]\n",
     "Reads every sample of track N by index (the other track is disabled) and\n"
     "writes the payloads back to back to OUT: for video the frame bytes after\n"
     "the segment table, for audio the payload after the header. OUT.idx has\n"
     "one line per sample: offset in OUT, size, timestamp (ms), key flag and,\n"
     "for video, the offsets of the frame's segments within its bytes. Lines\n"
     "that start with '#' are comments.\n"
     "\n"
     "The bytes are written as the file stores them. For \"dnet\" audio that is\n"
     "AC-3 with the two bytes of every 16-bit word swapped, which AC-3 readers\n"
     "do not take; --ac3 swaps them back.\n"
     "\n"
     "  --track N   the track to write (0 or 1; see rmprobe info)\n"
     "  -o OUT      the payload file; the index is OUT.idx\n"
     "  --ac3       for a dnet track: write standard AC-3 (e.g. OUT.ac3)\n"},
    {"plot", "draws each track's bitrate over time as an SVG picture",
     "usage: rmprobe plot [FILE] -o OUT.svg [--bucket MS]\n",
     "Reads every sample of every track and draws an SVG picture (plain SVG:\n"
     "no scripts, styles or other files): one panel per track with its bitrate\n"
     "over time (each sample's bytes spread over the time until the next one,\n"
     "summed per bar), a tick under the video panel for every key frame, time\n"
     "labels and a legend with each track's codec, samples and average rate.\n"
     "The file's index entries are not drawn: the library does not list them.\n"
     "View it in a browser, or render it, e.g. rsvg-convert out.svg > out.png.\n"
     "\n"
     "  -o OUT.svg    the picture to write\n"
     "  --bucket MS   the width of one bar (default: 250 ms or more, so that a\n"
     "                file has at most 200 bars)\n"},
    {"check", "whether each file is intact, damaged but readable, or unreadable",
     "usage: rmprobe check [FILE...] [--json] [--md5]\n",
     "Reads every sample of every track of each FILE through the library, as\n"
     "samples --summary does (the library's scan and a copy of each sample; no\n"
     "MD5 unless --md5), then opens it again and seeks three times, and prints\n"
     "one line a file, then with several files a count of each verdict:\n"
     "\n"
     "  x.rm: intact; duration 10031 ms, data to 9996 ms; track 0 video: 250\n"
     "  samples, 5 key frames, largest gap 40 ms, no index; track 1 audio: 288\n"
     "  samples, largest gap 35 ms, no index; seeks 3 of 3 on their key frame\n"
     "\n"
     "A file is\n"
     "  unreadable  when it cannot be opened or a read fails; the line says why\n"
     "              in the words of the other commands\n"
     "  damaged     when one of these holds (the line names it in parentheses):\n"
     "                the library lost something, as its damage report says:\n"
     "                bytes of the data that hold no packet (bytes and places),\n"
     "                header bytes that are no chunk, a stream whose header\n"
     "                could not be read (left out), an index whose records do\n"
     "                not fit (dropped), video frames of no bytes (not handed\n"
     "                out), data that end early or inside a packet;\n"
     "                a sample is cut short: the file ends inside it;\n"
     "                the data end more than 2 s before the header's duration\n"
     "                (the time of the furthest packet the scan read);\n"
     "                an audio track's timestamps go back;\n"
     "                a seek lands off the key frame the read found for it;\n"
     "                an entry of the file's index disagrees with the data\n"
     "  intact      otherwise.\n"
     "Per track: the samples, the video key frames, the largest step from the\n"
     "highest timestamp before a sample to the sample's, and how many steps\n"
     "are over 1 s (gaps are shown, not judged: a slide show's video may rest\n"
     "for seconds).\n"
     "The seeks, on a fresh open as a player makes them, go to a quarter, half\n"
     "and three quarters of the time the data reach; each must land on the\n"
     "last video key frame at or before its time that the read found (without\n"
     "video: on an audio sample at or before it).\n"
     "The index (INDX chunks, PARAM_INDEX_ENTRY) is counted per track; a file\n"
     "without one is not damaged. Each entry must point further into the file\n"
     "than the one before it, at a time no earlier; a video entry's time must\n"
     "be that of a key frame the read found, an audio entry's no later than the\n"
     "audio reaches. The library's seeks do not trust the index, so they land\n"
     "the same with a wrong one; other players' may not.\n"
     "Not seen either: bytes changed inside a payload (the format has no\n"
     "checksum). A few bytes after the last packet that cannot begin one, an\n"
     "end marker some writers put, lose nothing and are not damage.\n"
     "\n"
     "  --json   one JSON object a file, then a summary (docs/rmprobe-json.md)\n"
     "  --md5    also the MD5 of each track's payloads back to back (the bytes\n"
     "           extract writes)\n"
     "\n"
     "Exit status of check: 0 every file intact; 3 some damaged but readable,\n"
     "none unreadable; 1 some unreadable; 2 wrong usage. 3, not 1, so that a\n"
     "script tells the files that play with losses from those that do not play.\n"},
};

// Gives a pointer into the static table, so it stays valid and must not be freed, or null when no
// row has that name. "help" has no row, so it comes back as null just like a misspelt command or
// an empty name.
const CommandText* Find(const std::string& name) {
    for (const CommandText& c : kCommands) {
        // One side is a std::string, so this compares the characters and not the addresses. The
        // match is exact and minds case: neither "Seek" nor "see" finds seek.
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Kept apart from the rows so that an option shared by the commands is described once. It ends
// with a line break, and the callers add another to set it off from the tail.
const char kCommonOptions[] =
    "Options of every command:\n"
    "  --io stdio|mmap   the file host: C stdio, or a memory-mapped file whose\n"
    "                    read is a bounded copy (the default where the system\n"
    "                    has mmap)\n"
    "  --retry-every N   every N-th seek or read callback of each file handle\n"
    "                    asks the library to try again (N of 3 or more; a test\n"
    "                    of the retry paths)\n"
    "  -h, --help        this command's help\n";

// Set by main before any help is printed.
std::string gBundledSample = "sample.rm";

// The fixed part of the tail. The sentence naming the bundled sample is not in it because that
// path is known only at run time.
const char kTail[] =
    "samples, preview, extract and plot show their progress on stderr when it is\n"
    "a terminal (samples only when stdout is not the same terminal).\n"
    "\n"
    "Exit status: 0 read to the end; 1 cannot be read; 2 wrong usage (the same\n"
    "in rmdecode; check adds 3, see rmprobe help check).\n"
    "  0  also for a file cut inside a sample, which is read up to that sample,\n"
    "     and for one of which the library lost anything (bytes of the data or\n"
    "     the headers passed over, a stream or an index dropped, empty frames,\n"
    "     data that end early or inside a packet): after a read of the whole\n"
    "     file one warning line on stderr says what:\n"
    "       rmprobe: x.rm: warning: the file ends inside track 1 sample 285 (cut\n"
    "       short); read to there\n"
    "       rmprobe: x.rm: warning: damaged: the scan passed over 4096 bytes\n"
    "       that hold no packet, at 1 place; read the rest to the end\n"
    "  1  the file cannot be read, or an output file cannot be written: one line\n"
    "     on stderr names the file, says why and ends with the library's code:\n"
    "       rmprobe: x.rm: No such file or directory (ERR_UNAVAILABLE)\n"
    "       rmprobe: x.mp4: not a RealMedia file (ERR_FAILED)\n"
    "  2  the reason and the command's synopsis on stderr.\n"
    "rmprobe --version prints the version.\n";

// Built anew at each call, so it shows the path that SetBundledSample stored last. The additions
// work because gBundledSample is a std::string; two bare literals could not be joined with +.
std::string Tail() { return "Without FILE the bundled sample is used: " + gBundledSample + "\n" + kTail; }

// Every command's synopsis under one "usage:".
std::string AllSynopses() {
    std::string text;
    for (const CommandText& c : kCommands) {
        // A copy, because the replacement below must not touch the table's literal.
        std::string s = c.synopsis;
        // Six spaces take the place of "usage:", so the length is unchanged and the commands stay
        // in one column: "usage: rmprobe seek" becomes "rmprobe seek" behind seven spaces. `text`
        // is empty only for the first row, which therefore keeps the word.
        if (!text.empty()) s.replace(0, 6, "      ");
        text += s;
    }
    return text;
}

}  // namespace

// Changes what the help says and nothing else in this code. Until it is called the help names a
// plain "sample.rm". The string is a global without a lock, so it should be set before other
// threads ask for help.
void SetBundledSample(const std::string& path) { gBundledSample = path; }

// Joins, in this order, the synopses, the command list, the common options and the tail. The
// per-command bodies are left out, and the line about help COMMAND tells the reader where to find
// them.
std::string GeneralHelp() {
    std::string text = AllSynopses();
    // The help command has no row in the table, so its synopsis is added by hand, with seven
    // spaces to match the width of "usage: ". The line it follows already ended, as each synopsis
    // brings its own line break.
    text += "       rmprobe help [COMMAND]\n\nCommands:\n";
    for (const CommandText& c : kCommands) {
        const std::string name = c.name;
        // Pads the name to 9 characters so that the summaries line up: "info" gets 5 spaces and
        // "samples" 2. The subtraction is unsigned, so a name of 10 characters would wrap to a
        // huge count and the string constructor would throw.
        text += "  " + name + std::string(9 - name.size(), ' ') + c.summary + "\n";
    }
    // Written by hand for the same reason as its synopsis. The text starts after 11 characters, as
    // in the rows above, so a change of the padding width must be made here as well.
    text += "  help     rmprobe help COMMAND (or rmprobe COMMAND --help): one command's page\n\n";
    text += kCommonOptions;
    text += "\n";
    text += Tail();
    return text;
}

// The full page: synopsis, body, common options and tail, with an empty line between them.
std::string CommandHelp(const std::string& command) {
    const CommandText* c = Find(command);
    // A real page is never empty, so an empty result tells the caller that the command is unknown.
    // No message is made here for that case.
    if (c == nullptr) return "";
    // The first piece is made a std::string because the fields are plain pointers, which + cannot
    // join.
    return std::string(c->synopsis) + "\n" + c->body + "\n" + kCommonOptions + "\n" + Tail();
}

// The short text for wrong usage. Unlike CommandHelp it gives something to show even for an
// unknown name, and it leaves out the body, the common options and the tail. It also does not
// depend on SetBundledSample.
std::string CommandUsage(const std::string& command) {
    const CommandText* c = Find(command);
    // Without a known command there is no single synopsis to show, so all of them are listed. This
    // covers an empty name, and also "help", which has no row.
    if (c == nullptr) {
        return AllSynopses() + "Run 'rmprobe help' for the commands and their options.\n";
    }
    // For seek this gives its synopsis and then "Run 'rmprobe help seek' for its options." The
    // synopsis supplies the line break between the two.
    return std::string(c->synopsis) + "Run 'rmprobe help " + c->name + "' for its options.\n";
}

}  // namespace rmprobe
