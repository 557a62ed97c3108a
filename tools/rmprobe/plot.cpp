/*
 * Gathers the samples of the whole file in memory, grouped by track, and only then renders them to
 * one SVG string and writes it. The track list is built from the selected pulls before reading
 * starts, because the sink files each sample under a track that must already be there. The output
 * file is created last, so a failed read leaves an existing picture untouched.
 */
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/fourcc.h"
#include "out_file.h"
#include "progress.h"
#include "sample_reader.h"
#include "svg_plot.h"

namespace rmprobe {
namespace {

using zurealread_client::FourCCText;

// What the legend says of a track: kind, codec and its main parameters.
std::string PlotLabel(const Session& session, const Track& t) {
    // A parameter that Get does not deliver is left out of the label, which still begins with the
    // kind. Stereo sound at 44100 Hz ends in "44100 Hz 2 ch".
    uint32_t fourcc = 0;
    std::string label = t.video ? "video" : "audio";
    if (session.Get(t, PARAM_CODEC_FOURCC, &fourcc)) label += " " + FourCCText(fourcc);
    if (t.video) {
        uint32_t size[2] = {0, 0};
        if (session.Get(t, PARAM_VIDEO_SIZE, size)) label += " " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
    } else {
        uint32_t format[3] = {0, 0, 0};
        if (session.Get(t, PARAM_AUDIO_FORMAT, format)) {
            label += " " + std::to_string(format[0]) + " Hz " + std::to_string(format[1]) + " ch";
        }
    }
    return label;
}

}  // namespace

// Every sample's timestamp, size and key flag, drawn as an SVG picture.
int RunPlot(const Options& o, Session& session) {
    // Here a result of 0 or more is an exit code to end with, and a negative one means go on;
    // ReadToEnd below returns kExitOk for success instead.
    if (int rc = session.Open(OpenKind::Full); rc >= 0) return rc;
    std::vector<Pull> pulls;
    if (int rc = SelectPulls(session, -1, &pulls); rc >= 0) return rc;
    PlotInput input;
    input.title = session.Name();
    input.durationMs = session.FileDurationMs();
    input.bucketMs = o.bucketMs;
    for (const Pull& p : pulls) {
        PlotTrack t;
        t.index = p.track.index;
        t.video = p.track.video;
        t.label = PlotLabel(session, p.track);
        input.tracks.push_back(std::move(t));
    }
    Progress bar("plot", input.durationMs, Progress::Unit::Ms, StderrIsTerminal());
    // Captures input by reference, so input has to outlive the reader. The payload pointer goes
    // unnamed because the plot needs only time, size and key flag.
    SampleReader::Sink gather = [&](const Track& track, const Sample& s, const uint8_t*) {
        for (PlotTrack& t : input.tracks) {
            if (t.index == track.index) t.samples.push_back(PlotSample{s.ts, s.bytes, s.key});
        }
        return kExitOk;
    };
    SampleReader reader(session, std::move(gather), false);
    if (int rc = reader.ReadToEnd(&pulls, Mode::Index, &bar); rc != kExitOk) return rc;
    const std::string svg = RenderPlot(input);
    OutFile out(o.out);
    if (!out.f) return session.FailOutput(o.out, SystemReason("cannot create"));
    // Output is buffered, so a full disk may show only when the file is closed; both results
    // count.
    if (!out.Print(svg) || !out.Close()) return session.FailOutput(o.out, SystemReason("cannot write"));
    uint64_t samples = 0;
    for (const Pull& p : pulls) samples += p.samples;
    std::printf("wrote %s: %zu tracks, %" PRIu64 " samples, %.3f s\n", o.out.c_str(), pulls.size(), samples,
                input.durationMs / 1000.0);
    return kExitOk;
}

}  // namespace rmprobe
