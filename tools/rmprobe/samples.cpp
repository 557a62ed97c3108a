/*
 * Runs a whole read of the chosen tracks: it opens the session, picks the pulls, seeks if asked,
 * and lets SampleReader deliver each sample to a printing sink. The pulls carry the state:
 * SelectPulls fills them, the reader adds its counts to them, and the summary prints those counts.
 * A failure at any step returns its exit code at once, so a summary appears only after the read
 * has succeeded.
 */
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/failure_text.h"
#include "json_text.h"
#include "progress.h"
#include "sample_reader.h"

namespace rmprobe {
namespace {

void PrintSummary(const Options& o, const Session& session, const std::vector<Pull>& pulls, double elapsedMs) {
    if (o.json) {
        std::vector<std::string> tracks;
        for (const Pull& p : pulls) {
            JsonObject t;
            t.Str("type", "track").Num("track", uint64_t(p.track.index)).Str("kind", p.track.video ? "video" : "audio");
            t.Num("samples", p.samples).Num("bytes", p.bytes);
            tracks.push_back(t.Text());
        }
        // The library's damage report as the read left it (the warning on
        // stderr words the same figures).
        DamageDetails d{};
        // Without `have`, the zeros d starts with could pass for a report of no damage.
        const bool have = zurealread_client::ReadDamageDetails(session.File(), &d);
        JsonObject j;
        j.Str("type", "summary").Raw("tracks", JsonArray(tracks));
        j.Opt("resyncs", have, d.scan.resyncs).Opt("bytes_skipped", have, d.scan.bytesSkipped);
        j.Opt("header_resyncs", have, d.headerResyncs).Opt("streams_dropped", have, d.streamsDropped);
        j.Opt("indexes_dropped", have, d.indexesDropped).Opt("empty_frames", have, d.emptyFrames);
        j.Opt("ended_early", have, d.endedEarly).Opt("bytes_not_read", have, d.bytesNotRead);
        j.Raw("open_elapsed_ms", std::to_string(session.OpenMs()));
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
    // Tracks are parted by semicolons, and one more precedes the open time unless no track was
    // read, which gives "summary: open ...".
    std::printf("%s open %.3f ms, elapsed %.3f ms\n", pulls.empty() ? "" : ";", session.OpenMs(), elapsedMs);
}

}  // namespace

int RunSamples(const Options& o, Session& session) {
    const auto start = std::chrono::steady_clock::now();
    // Open, SelectPulls and SeekTo return -1 to go on, hence the test for rc >= 0; ReadToEnd below
    // returns kExitOk instead.
    if (int rc = session.Open(o.mode == Mode::Preview ? OpenKind::Preview : OpenKind::Full); rc >= 0) return rc;
    std::vector<Pull> pulls;
    if (int rc = SelectPulls(session, o.track, &pulls); rc >= 0) return rc;
    // By time after --seek, each track is asked from the seek's time on.
    if (o.mode == Mode::Time && o.seekFirst && o.seekMs > 0) {
        // The pull's start is 32 bits wide: uncapped, 4294967296 ms would wrap to 0 and the read
        // would ask from the beginning.
        for (Pull& p : pulls) p.next = o.seekMs > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(o.seekMs);
    }
    if (o.seekFirst) {
        if (int rc = session.SeekTo(o.seekMs); rc >= 0) return rc;
    }
    // Each sample's line, unless only the summary is asked for.
    SampleReader::Sink print;
    if (!o.summaryOnly) {
        print = [&o](const Track& t, const Sample& s, const uint8_t*) {
            PrintSample(o.json, t, s);
            return kExitOk;
        };
    }
    // With only the summary wanted, the sink stays empty and no MD5 is computed; samples are still
    // checked and counted.
    SampleReader reader(session, std::move(print), !o.summaryOnly);
    // Sample lines on the same terminal would scroll the progress line
    // away with every sample.
    Progress bar("samples", session.FileDurationMs(), Progress::Unit::Ms,
                 StderrIsTerminal() && (o.summaryOnly || !StdoutIsTerminal()));
    if (int rc = reader.ReadToEnd(&pulls, o.mode, &bar); rc != kExitOk) return rc;
    // The elapsed time counts from before the open, so it includes the open time printed beside
    // it.
    PrintSummary(o, session, pulls, MsSince(start));
    return kExitOk;
}

}  // namespace rmprobe
