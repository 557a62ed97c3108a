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
    ("demux_gst", "GStreamer rmdemux, a queue and fakesink per stream"),
    ("demux_zurmdemux", "GStreamer zurmdemux, a queue and fakesink per stream"),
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

def mem_mb(label):
    for m in a.mem:
        name, _, kb = m.partition("=")
        if name == label and kb.strip().isdigit():
            return int(kb) / 1024
    return None


def goal(text, ok):
    return "| %s | %s |" % (text, "n/a" if ok is None else ("met" if ok else "missed"))


def both(x, y, f):
    return None if x is None or y is None else f(x, y)


ffmpeg, cat, mmap = median("demux_ffmpeg"), median("demux_cat"), median("demux_ours_mmap")
fastest = min([m for m in (ours, mmap) if m is not None], default=None)
mem_long, mem_short = mem_mb("ours (stdio, long)"), mem_mb("ours (stdio, 60 s)")
open_s, open_l = median("open_ours_short"), median("open_ours_long")
lines += [
    "",
    "## Goals",
    "",
    "| goal | |",
    "|---|---|",
    goal("full demux at least 5x faster than ffmpeg -c copy (faster host: %s)" % fmt(fastest),
         both(fastest, ffmpeg, lambda x, y: y / x >= 5)),
    goal("full demux at most 3x the time of cat", both(fastest, cat, lambda x, y: x / y <= 3)),
    goal("peak RSS below 8 MB with the stdio host", None if mem_long is None else mem_long < 8),
    goal("peak RSS flat: 60 s and long file within 2 MB",
         both(mem_long, mem_short, lambda x, y: abs(x - y) < 2)),
    goal("open of the long file within 2x the 60 s file", both(open_l, open_s, lambda x, y: x <= 2 * y)),
    goal("open faster than ffprobe", both(open_l, median("open_ffprobe_long"), lambda x, y: x < y)),
    goal("zurmdemux at most 0.5x the time of rmdemux",
         both(median("demux_zurmdemux"), median("demux_gst"), lambda x, y: x <= 0.5 * y)),
]
if a.summary:
    lines += ["", "rmprobe's summary line for the long file: `%s`" % a.summary.strip()]
# The hand-written notes on what guided each optimisation stay with the table.
notes = os.path.join(os.path.dirname(os.path.abspath(a.out)), "profiles.md")
if os.path.exists(notes):
    with open(notes) as f:
        lines += ["", f.read().rstrip()]
with open(a.out, "w") as f:
    f.write("\n".join(lines) + "\n")
