#!/usr/bin/env python3
"""Damage at every offset of a packet header, read by ffmpeg and by rmprobe.

    damage_sweep.py --rmprobe PATH --dir DIR [--jobs N] [--all] INTACT.rm

Five kinds of damage (100 bytes cut out, zeroed, overwritten with noise,
100 bytes of noise put in, one byte inverted) at each offset 0-20 of four
packet headers (the first packet, and a video, a key video and an audio
packet past the middle of DATA), and 100 bytes zeroed, overwritten or cut
every 4, 16, 64, 256 and 1024 KB over the whole DATA chunk. Each copy is
read by `ffmpeg -map 0 -c copy -f framemd5`, by `rmprobe samples --json`
and by `rmprobe check --json`, each under `timeout`.

For each case it works out: the share of the intact file's samples ffmpeg
delivers; the share of the intact samples stamped after the damage that
rmprobe gives back byte for byte (damage_table.matched_after); whether a
loss is silent (samples lost while the damage report counts nothing and
rmprobe warns of nothing); the samples stamped absurdly (later than the
intact file's last sample by more than 10 s); and check's verdict.

A loss counts the intact samples that do not come back byte for byte,
other than those of the packets the damage touched (which no reader can
be asked for). Prints a Markdown summary per damage kind and packet, then
one line per case that fails the acceptance (ffmpeg over 90 % and rmprobe under 90 %, a
silent loss, a loss called intact, an absurd stamp); --all lists every
case. A measurement, not a test: it exits 0 whatever the figures.
"""

import argparse
import concurrent.futures
import json
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage_table as dt  # noqa: E402

RUN_SIZE = 100
OFFSETS = range(0, 21)
EVERY_KB = (4, 16, 64, 256, 1024)
ABSURD_MS = 10000


def key_video_streams(b, lay):
    return {p[2] for p in lay.packets} - lay.audio


def is_key(b, p):
    """Version 0: flags bit 1; version 1: rule number 0."""
    at = p[0]
    if be16(b, at) == 0:
        return b[at + 11] & 0x02 != 0
    return be16(b, at + 10) == 0


def be16(b, at):
    return struct.unpack_from(">H", b, at)[0]


def chosen_packets(b, lay):
    """(label, packet) of the headers the offset sweep damages."""
    half = lay.first_packet + (lay.data_end - lay.first_packet) // 2
    video = key_video_streams(b, lay)
    after = [p for p in lay.packets if p[0] >= half]
    out = [("first packet", lay.packets[0])]
    for label, want in (("video", lambda p: p[2] in video and not is_key(b, p)),
                        ("key video", lambda p: p[2] in video and is_key(b, p)),
                        ("audio", lambda p: p[2] in lay.audio)):
        p = next((p for p in after if want(p)), None)
        if p is None:
            sys.exit("damage_sweep.py: no %s packet past the middle of DATA" % label)
        out.append((label, p))
    return out


def noise(n, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(n))


def damage_at(b, kind, at, seed):
    """The damaged bytes, the offset in the intact file where what follows
    the damage begins, and the intact bytes [from, to) the damage touched
    (bytes put in touch the one they were put before)."""
    if kind == "cut":
        return b[:at] + b[at + RUN_SIZE:], at + RUN_SIZE, (at, at + RUN_SIZE)
    if kind == "zeroed":
        return b[:at] + bytes(RUN_SIZE) + b[at + RUN_SIZE:], at + RUN_SIZE, (at, at + RUN_SIZE)
    if kind == "noise":
        return b[:at] + noise(RUN_SIZE, seed) + b[at + RUN_SIZE:], at + RUN_SIZE, (at, at + RUN_SIZE)
    if kind == "inserted":
        return b[:at] + noise(RUN_SIZE, seed) + b[at:], at, (at, at + 1)
    if kind == "inverted":
        return b[:at] + bytes([b[at] ^ 0xFF]) + b[at + 1:], at + 1, (at, at + 1)
    raise ValueError(kind)


def repeated(b, lay, kind, every, seed):
    """100 bytes damaged every `every` bytes of DATA, from the middle of
    the first stretch on; the intact offset after the first damage, and
    the byte ranges damaged."""
    out = bytearray()
    pos = 0
    first = None
    spans = []
    at = lay.first_packet + every // 2
    k = 0
    while at + RUN_SIZE < lay.data_end:
        out += b[pos:at]
        if kind == "cut":
            pass
        elif kind == "zeroed":
            out += bytes(RUN_SIZE)
        else:
            out += noise(RUN_SIZE, seed + k)
        pos = at + RUN_SIZE
        spans.append((at, pos))
        if first is None:
            first = pos
        at += every
        k += 1
    out += b[pos:]
    return bytes(out), first, spans


def cases(b, lay):
    out = []
    seed = 1000
    for label, p in chosen_packets(b, lay):
        for kind in ("cut", "zeroed", "noise", "inserted", "inverted"):
            for k in OFFSETS:
                data, after, span = damage_at(b, kind, p[0] + k, seed)
                seed += 1
                out.append({"group": "%s at %s header" % (kind, label), "name": "%s at %s header +%d" % (kind, label, k),
                            "bytes": data, "after": after, "spans": [span]})
    for kind in ("zeroed", "noise", "cut"):
        for every in EVERY_KB:
            data, after, spans = repeated(b, lay, kind, every * 1024, seed)
            seed += 1000
            out.append({"group": "%s every N KB" % kind, "name": "%s every %d KB" % (kind, every),
                        "bytes": data, "after": after, "spans": spans})
    return out


def touched_samples(lay, kinds, spans):
    """(track, ts) of the intact samples whose packets the damage touched:
    those the library cannot be asked to give back."""
    out = set()
    starts = [p[0] for p in lay.packets]
    for lo, hi in spans:
        i = max(0, dt.bisect.bisect_right(starts, lo) - 1)
        while i < len(lay.packets) and lay.packets[i][0] < hi:
            p = lay.packets[i]
            if p[0] + p[1] > lo:
                video = p[2] not in lay.audio
                for track, kind in kinds.items():
                    if (kind == "video") == video:
                        out.add((track, p[3]))
            i += 1
    return out


def run(cmd):
    proc = subprocess.run(["timeout", str(dt.TIMEOUT_S)] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def read_case(rmprobe, path):
    ff, _, ff_timed_out = dt.ffmpeg_count(path)
    code, out, err = run([rmprobe, "samples", path, "--json"])
    samples = []
    summary = {}
    for line in out.splitlines():
        try:
            s = json.loads(line)
        except ValueError:
            continue
        if s.get("type") == "sample":
            samples.append(s)
        elif s.get("type") == "summary":
            summary = s
    _, check_out, _ = run([rmprobe, "check", path, "--json"])
    status = "?"
    for line in check_out.splitlines():
        try:
            c = json.loads(line)
        except ValueError:
            continue
        if c.get("type") == "check":
            status = c.get("status", "?")
    return {"ff": ff, "ff_timed_out": ff_timed_out, "code": code, "samples": samples, "summary": summary,
            "warned": "warning" in err or code != 0, "status": status}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rmprobe", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--all", action="store_true", help="list every case, not only the failing ones")
    ap.add_argument("intact")
    args = ap.parse_args()
    with open(args.intact, "rb") as f:
        b = f.read()
    lay = dt.Layout(b)
    ff_intact, _, _ = dt.ffmpeg_count(args.intact)
    intact, code, _, _ = dt.rmprobe_samples(args.rmprobe, args.intact)
    if code != 0 or not intact:
        sys.exit("damage_sweep.py: rmprobe failed on the intact file")
    last_ms = max(s["ts"] for s in intact)
    # Track index -> kind, from the intact file's samples and the layout:
    # the track whose timestamps are those of the audio packets is audio.
    audio_ts = {p[3] for p in lay.packets if p[2] in lay.audio}
    kinds = {}
    for t in {s["track"] for s in intact}:
        ts = [s["ts"] for s in intact if s["track"] == t]
        kinds[t] = "audio" if sum(1 for x in ts if x in audio_ts) > len(ts) // 2 else "video"
    todo = cases(b, lay)
    paths = []
    for i, c in enumerate(todo):
        path = os.path.join(args.dir, "sweep-%03d.rm" % i)
        with open(path, "wb") as f:
            f.write(c["bytes"])
        c["bytes"] = None
        paths.append(path)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda p: read_case(args.rmprobe, p), paths))

    groups = {}
    failing = []
    for c, r in zip(todo, results):
        matched, total = dt.matched_after(intact, r["samples"], dt.first_ts_after(intact, lay, c["after"]))
        ours = 100.0 * matched / total if total else 100.0
        ff_share = 100.0 * r["ff"] / ff_intact if ff_intact else 0.0
        # Lost: intact samples that do not come back byte for byte, other
        # than those of the packets the damage touched.
        touched = touched_samples(lay, kinds, c["spans"])
        kept = [s for s in intact if (s["track"], s["ts"]) not in touched]
        whole, _ = dt.matched_after(kept, r["samples"], {})
        lost = len(kept) - whole
        summary = r["summary"]
        counted = any(summary.get(k, 0) for k in ("resyncs", "bytes_skipped", "header_resyncs", "streams_dropped",
                                                   "indexes_dropped", "empty_frames", "ended_early",
                                                   "bytes_not_read"))
        silent = lost > 0 and not counted and not r["warned"]
        called_intact = lost > 0 and r["status"] == "intact"
        absurd = sum(1 for s in r["samples"] if s["ts"] > last_ms + ABSURD_MS)
        short = ff_share > 90.0 and ours < 90.0
        g = groups.setdefault(c["group"], {"cases": 0, "ff90": 0, "ours90": 0, "silent": 0, "intact": 0,
                                            "absurd": 0, "worst": 100.0})
        g["cases"] += 1
        if ff_share > 90.0:
            g["ff90"] += 1
            if ours >= 90.0:
                g["ours90"] += 1
            g["worst"] = min(g["worst"], ours)
        g["silent"] += silent
        g["intact"] += called_intact
        g["absurd"] += absurd
        row = (c["name"], ff_share, ours, matched, total, lost, summary.get("resyncs", "-"),
               summary.get("bytes_skipped", "-"), "yes" if silent else "no", r["status"], absurd, r["code"])
        if args.all or short or silent or called_intact or absurd:
            failing.append(row)

    print("Intact file: %s, %d bytes, %d packets; ffmpeg %d samples, rmprobe %d samples."
          % (os.path.basename(args.intact), len(b), len(lay.packets), ff_intact, len(intact)))
    print()
    print("| damage | cases | ffmpeg > 90 % | of those, ours >= 90 % | worst of those | silent losses "
          "| losses called intact | absurd stamps |")
    print("|---|---|---|---|---|---|---|---|")
    totals = {"cases": 0, "ff90": 0, "ours90": 0, "silent": 0, "intact": 0, "absurd": 0}
    for name, g in groups.items():
        print("| %s | %d | %d | %d | %.1f %% | %d | %d | %d |" % (name, g["cases"], g["ff90"], g["ours90"], g["worst"],
                                                                 g["silent"], g["intact"], g["absurd"]))
        for k in totals:
            totals[k] += g[k]
    print("| all | %d | %d | %d | | %d | %d | %d |" % (totals["cases"], totals["ff90"], totals["ours90"],
                                                       totals["silent"], totals["intact"], totals["absurd"]))
    if failing:
        print()
        print("| case | ffmpeg share | ours after the damage | matched | lost | resyncs | bytes skipped "
              "| silent | check | absurd | exit |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for row in failing:
            print("| %s | %.1f %% | %.1f %% | %d of %d | %d | %s | %s | %s | %s | %d | %d |" % row)


if __name__ == "__main__":
    main()
