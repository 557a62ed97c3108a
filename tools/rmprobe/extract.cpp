/*
 * Writes one track's payloads back to back into OUT and, beside it, a text index with one line per
 * sample. The function first opens both outputs and settles the byte order. A sink lambda then
 * receives each decoded sample, appends its payload and index line, and moves the shared running
 * offset on. Only after both files close without error does it report the totals that the reader
 * gathered in the track's pull.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/fourcc.h"
#include "out_file.h"
#include "progress.h"
#include "sample_reader.h"

namespace rmprobe {

using zurealread_client::FourCCText;

// One track's payloads back to back, with OUT.idx beside them.
int RunExtract(const Options& o, Session& session) {
    // A negative result means carry on; 0 or more is a finished exit code to hand back.
    // SelectPulls below follows the same rule.
    if (int rc = session.Open(OpenKind::Full); rc >= 0) return rc;
    std::vector<Pull> pulls;
    if (int rc = SelectPulls(session, o.track, &pulls); rc >= 0) return rc;
    const std::string indexPath = o.out + ".idx";
    OutFile out(o.out);
    if (!out.f) return session.FailOutput(o.out, SystemReason("cannot create"));
    OutFile index(indexPath);
    if (!index.f) return session.FailOutput(indexPath, SystemReason("cannot create"));
    // Refers into `pulls`, so the vector must not be resized while `t` is in use.
    const Track& t = pulls[0].track;
    // "dnet" audio is AC-3 stored with the two bytes of every 16-bit
    // word swapped. The payloads go out as stored unless --ac3 asks
    // for standard AC-3, the byte order an AC-3 decoder reads.
    uint32_t fourcc = 0;
    // For video the test stops before Get, so `fourcc` stays 0; the --ac3 message below therefore
    // prints the FourCC for audio only.
    const bool dnet = !t.video && session.Get(t, PARAM_CODEC_FOURCC, &fourcc) &&
                      fourcc == zurealread_client::FourCC('d', 'n', 'e', 't');
    if (o.ac3 && !dnet) {
        return session.FailPlain("--ac3: track " + std::to_string(t.index) + " is " +
                                 (t.video ? std::string("video") : FourCCText(fourcc)) + ", not dnet (AC-3) audio");
    }
    const char* byteOrder = !dnet    ? ""
                            : o.ac3 ? "# dnet audio written as standard AC-3 (the bytes of every 16-bit word swapped back)\n"
                                    : "# dnet audio as stored: AC-3 with the bytes of every 16-bit word swapped "
                                      "(extract --ac3 writes standard AC-3)\n";
    const std::string header = "# track " + std::to_string(t.index) + (t.video ? " (video)" : " (audio)") + " of " +
                               session.Name() + "\n" + byteOrder +
                               "# offset, size, timestamp (ms), key (1: key frame)" +
                               (t.video ? ", the segments' offsets within the frame" : "") + "\n";
    std::vector<uint8_t> swapped;
    if (!index.Print(header)) return session.FailOutput(indexPath, SystemReason("cannot write"));
    uint32_t d[2] = {0, 0};
    // The two 32-bit halves, low one first, make a 64-bit duration in units of 100 ns; 10000 of
    // them are 1 ms. With d = {100310000, 0} the bar's total is 10031 ms. The high half is widened
    // before the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t trackMs = session.Get(t, PARAM_DURATION, d) ? (uint64_t(d[1]) << 32 | d[0]) / 10000
                                                               : session.FileDurationMs();
    Progress bar("extract", trackMs, Progress::Unit::Ms, StderrIsTerminal());
    uint64_t offset = 0;
    // Captures locals by reference, so it may run only while this function does. A failed write's
    // exit code comes back as the result of ReadToEnd.
    SampleReader::Sink write = [&](const Track& track, const Sample& s, const uint8_t* buffer) {
        const uint8_t* payload = buffer + s.payloadOffset;
        if (o.ac3) {
            swapped.assign(payload, payload + s.bytes);
            // Swaps in a copy because the buffer is const. An odd last byte stays in place: of 5
            // bytes, 0-1 and 2-3 change places and byte 4 is kept. Writing the test as i + 1 <
            // size also keeps an empty payload from wrapping below zero.
            for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
            payload = swapped.data();
        }
        if (!out.Write(payload, s.bytes)) return session.FailOutput(o.out, SystemReason("cannot write"));
        char line[96];
        std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu32 " %" PRIu32 " %d", offset, s.bytes, s.ts,
                      s.key ? 1 : 0);
        std::string text = line;
        if (track.video) {
            // DecodeSample checked the table: s.segments entries right after
            // the header, each a valid offset into the frame.
            for (uint32_t i = 0; i < s.segments; ++i) {
                VideoSegmentEntry e;
                // Copied out rather than read through a cast pointer, so the entry's alignment in
                // the buffer does not matter.
                std::memcpy(&e, buffer + sizeof(VideoSampleHeader) + size_t(i) * sizeof e, sizeof e);
                text += " " + std::to_string(e.offset);
            }
        }
        text += "\n";
        if (!index.Print(text)) return session.FailOutput(indexPath, SystemReason("cannot write"));
        // Advanced after the line is written, so each line gives where its payload starts: sizes
        // 100 and 50 give offsets 0 and 100.
        offset += s.bytes;
        return kExitOk;
    };
    SampleReader reader(session, std::move(write), false);
    if (int rc = reader.ReadToEnd(&pulls, Mode::Index, &bar); rc != kExitOk) return rc;
    // Buffered bytes can still fail to reach the disk at this point, so both closes are checked
    // before success is printed.
    if (!out.Close()) return session.FailOutput(o.out, SystemReason("cannot write"));
    if (!index.Close()) return session.FailOutput(indexPath, SystemReason("cannot write"));
    std::printf("track %d (%s): %" PRIu64 " samples, %" PRIu64 " bytes to %s, index %s\n", t.index,
                t.video ? "video" : "audio", pulls[0].samples, pulls[0].bytes, o.out.c_str(), indexPath.c_str());
    if (dnet) {
        std::printf(o.ac3 ? "dnet audio written as standard AC-3\n"
                          : "dnet audio written as stored: AC-3 with the bytes of every 16-bit word swapped; "
                            "extract --ac3 writes standard AC-3\n");
    }
    return kExitOk;
}

}  // namespace rmprobe
