#!/usr/bin/env python3
"""Turns the hyperfine JSON files of compare.sh into bench/results.md."""
import argparse
import datetime
import json
import os

p = argparse.ArgumentParser()
p.add_argument("json_dir")
p.add_argument("out")
p.add_argument("--cores", type=int)
p.add_argument("--long-seconds", type=int)
p.add_argument("--file-bytes", type=int)
p.add_argument("--mem", action="append", default=[])
p.add_argument("--note", action="append", default=[])
p.add_argument("--summary", default="")
a = p.parse_args()


def median(name):
    path = os.path.join(a.json_dir, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)["results"][0]["median"]


def fmt(s):
    return "n/a" if s is None else ("%.3f s" % s if s >= 0.1 else "%.1f ms" % (s * 1000))


def ratio(x, y):
    return "n/a" if x is None or y is None or y == 0 else "%.2f" % (x / y)


hours = a.long_seconds / 3600
lines = [
    "# zurealread against other demuxers",
    "",
    "Made by `bench/compare.sh` on %s, %d cores. Long file: %g h of RealVideo 2.0 "
    "320x240 25 fps 300 kbit/s (key frame every 2 s) + AC-3 stereo 96 kbit/s, %.1f MB. "
    "Medians of hyperfine runs, whole process including start-up."
    % (datetime.date.today().isoformat(), a.cores, hours, a.file_bytes / 1e6),
    "",
    "## Full demux of the long file",
    "",
    "| command | median | ours / this |",
    "|---|---|---|",
]
ours = median("demux_ours")
for name, label in [
    ("demux_ours", "rmprobe samples --summary (stdio host)"),
    ("demux_ours_mmap", "rmprobe samples --summary (mmap host)"),
    ("demux_ffmpeg", "ffmpeg -c copy -f null"),
    ("demux_gst", "GStreamer rmdemux ! fakesink"),
    ("demux_mplayer", "MPlayer -vc null -nosound (video only)"),
    ("demux_cat", "cat > /dev/null"),
]:
    m = median(name)
    lines.append("| %s | %s | %s |" % (label, fmt(m), ratio(ours, m)))
lines += [
    "",
    "Short (60 s) file, ours: %s." % fmt(median("demux_ours_short")),
    "",
    "## Open",
    "",
    "| command | 60 s file | long file | long / short |",
    "|---|---|---|---|",
]
for tool, label in [("ours", "rmprobe info"), ("ffprobe", "ffprobe -show_format")]:
    s, l = median("open_%s_short" % tool), median("open_%s_long" % tool)
    lines.append("| %s | %s | %s | %s |" % (label, fmt(s), fmt(l), ratio(l, s)))
lines += [
    "",
    "## 100 random seeks with a sample read after each (long file)",
    "",
    "| file | median (whole process) |",
    "|---|---|",
    "| with INDX | %s |" % fmt(median("seek_index")),
    "| without INDX | %s |" % fmt(median("seek_noindex")),
    "",
]
lines += ["- " + n for n in a.note]
lines += [
    "",
    "## Peak resident memory (full demux)",
    "",
    "| command | peak RSS |",
    "|---|---|",
]
for m in a.mem:
    label, _, kb = m.partition("=")
    lines.append("| %s | %s |" % (label, ("%.1f MB" % (int(kb) / 1024)) if kb.strip().isdigit() else "n/a"))
if a.summary:
    lines += ["", "rmprobe's summary line for the long file: `%s`" % a.summary.strip()]
with open(a.out, "w") as f:
    f.write("\n".join(lines) + "\n")
