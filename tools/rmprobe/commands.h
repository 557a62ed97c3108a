// rmprobe's commands, each in its own file (check, which opens many files,
// is in check.h). Each opens the session's file the way it needs, does its
// work and returns the exit code; every failure is told through the
// session.
#pragma once

#include "options.h"
#include "session.h"

namespace rmprobe {

// info.cpp: the file and track parameters and the codec headers.
int RunInfo(const Options& o, Session& session);
// samples.cpp: every sample with a fingerprint of its payload, and a summary.
int RunSamples(const Options& o, Session& session);
// seek.cpp: the first samples after each seek, and what each seek cost.
int RunSeek(const Options& o, Session& session);
// preview.cpp: the preview open's first frames written to files.
int RunPreview(const Options& o, Session& session);
// extract.cpp: one track's payloads written back to back, with an index.
int RunExtract(const Options& o, Session& session);
// plot.cpp: the bitrate over time as an SVG picture.
int RunPlot(const Options& o, Session& session);

}  // namespace rmprobe
