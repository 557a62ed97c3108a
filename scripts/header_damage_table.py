#!/usr/bin/env python3
"""Header damage and zeros in a video payload, each read by ffprobe and rmprobe.

    header_damage_table.py --rmprobe PATH --dir DIR INTACT.rm

INTACT.rm is an ffmpeg-made file with audio and video, a CONT chunk and its
MDPR chunks before DATA (scripts/damage-table.sh makes one). Writes damaged
copies into DIR: a video or audio MIME type zeroed or with one byte changed,
a type-specific length beyond the file or 64 bytes too long, the CONT size
leading into DATA, below its own header or beyond the file, and 4 KB of
zeros inside a video payload at 60 s. Prints a Markdown table: the packets
ffprobe counts per kind, the samples `rmprobe samples --json` delivers, its
exit code, how many of the intact file's samples of each track it kept come
back byte for byte (after the damage point, for the payload damage; matched
by time, MD5 and size), how many delivered samples are empty or none of the
intact file's, and the warning it printed. Standard library only: a
measurement, not a test.
"""

import argparse
import json
import os
import struct
import subprocess
import sys

TIMEOUT_S = 120


def be32(b, at):
    return struct.unpack_from(">I", b, at)[0]


def header_chunks(b):
    """(tag, offset, size) of each chunk up to and including DATA."""
    out = []
    pos = 0
    while pos + 8 <= len(b):
        tag, size = b[pos:pos + 4], be32(b, pos + 4)
        out.append((tag, pos, size))
        if tag == b"DATA" or size < 8:
            break
        pos += size
    return out


def mdpr_fields(b, chunks, kind):
    """Where the MIME type of the first MDPR of a kind lies, its length, and
    where its type-specific length lies."""
    for tag, at, _ in chunks:
        if tag != b"MDPR":
            continue
        mime_at = at + 42 + b[at + 40]
        length = b[mime_at - 1]
        if b[mime_at:mime_at + length].startswith(kind):
            return mime_at, length, mime_at + length
    sys.exit("header_damage_table.py: no %s MDPR" % kind.decode())


def packets(b, data_at):
    """(offset, length, stream, timestamp, header bytes) of each packet."""
    out = []
    p = data_at + 18
    while p + 12 <= len(b):
        version, length, stream, ts = struct.unpack_from(">HHHI", b, p)
        if length < 12 or version > 1:
            break
        out.append((p, length, stream, ts, 12 if version == 0 else 13))
        p += length
    return out


def damages(b):
    chunks = header_chunks(b)
    found = {c[0]: c for c in chunks}
    if b"DATA" not in found or b"CONT" not in found:
        sys.exit("header_damage_table.py: the file needs a CONT chunk and a DATA chunk")
    video = mdpr_fields(b, chunks, b"video")
    audio = mdpr_fields(b, chunks, b"audio")
    cont = found[b"CONT"][1]
    video_stream = None
    for tag, at, _ in chunks:
        if tag == b"MDPR" and at < video[0] < at + 300:
            video_stream = struct.unpack_from(">H", b, at + 10)[0]
    late = [p for p in packets(b, found[b"DATA"][1]) if p[2] == video_stream and p[3] >= 60000]
    if not late:
        sys.exit("header_damage_table.py: no video packet at 60 s or later")
    out = []

    def add(name, change, after_ms=None):
        x = bytearray(b)
        change(x)
        out.append((name, bytes(x), after_ms))

    def put32(x, at, v):
        x[at:at + 4] = struct.pack(">I", v)

    mid = late[0]
    start = mid[0] + mid[4] + 1
    add("4 KB zeroed inside a video payload at %d ms" % mid[3],
        lambda x: x.__setitem__(slice(start, start + 4096), bytes(4096)), mid[3])
    add("video MIME type zeroed", lambda x: x.__setitem__(slice(video[0], video[0] + video[1]), bytes(video[1])))
    add("audio MIME type, one byte changed", lambda x: x.__setitem__(audio[0] + 3, x[audio[0] + 3] ^ 1))
    add("audio type-specific length 0x7FFFFFFF", lambda x: put32(x, audio[2], 0x7FFFFFFF))
    add("video type-specific length 64 too long", lambda x: put32(x, video[2], be32(b, video[2]) + 64))
    add("CONT size 0xFFFF (into DATA)", lambda x: put32(x, cont + 4, 0xFFFF))
    add("CONT size 5", lambda x: put32(x, cont + 4, 5))
    add("CONT size 0xFFFFFFF0", lambda x: put32(x, cont + 4, 0xFFFFFFF0))
    return out


def ffprobe_counts(path):
    r = subprocess.run(["timeout", str(TIMEOUT_S), "ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_type,nb_read_packets", "-of", "csv", path], capture_output=True, text=True)
    counts = {}
    for line in r.stdout.split():
        parts = line.split(",")
        if len(parts) == 3 and parts[2].isdigit():
            counts[parts[1]] = int(parts[2])
    return counts.get("video", 0), counts.get("audio", 0)


def rmprobe_samples(rmprobe, path):
    r = subprocess.run(["timeout", str(TIMEOUT_S), rmprobe, "samples", path, "--json"], capture_output=True, text=True)
    samples = [json.loads(line) for line in r.stdout.splitlines() if '"type":"sample"' in line]
    return r.returncode, r.stderr.strip(), samples


def track_kinds(rmprobe, path):
    r = subprocess.run([rmprobe, "info", path, "--json"], capture_output=True, text=True)
    try:
        return {t["track"]: t["kind"] for t in json.loads(r.stdout)["tracks"]}
    except (ValueError, KeyError):
        return {}


def of_kind(samples, kinds, kind):
    return [(s["ts"], s["md5"], s["bytes"]) for s in samples if kinds.get(s["track"]) == kind]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rmprobe", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("intact")
    args = ap.parse_args()
    b = open(args.intact, "rb").read()
    _, _, reference = rmprobe_samples(args.rmprobe, args.intact)
    reference_kinds = track_kinds(args.rmprobe, args.intact)
    fv, fa = ffprobe_counts(args.intact)
    print("Intact file: %s, %d bytes; ffprobe %d video and %d audio packets; rmprobe %d samples." %
          (os.path.basename(args.intact), len(b), fv, fa, len(reference)))
    print()
    print("| damage | ffprobe video/audio | rmprobe video/audio | exit | kept tracks' samples back whole | "
          "empty or foreign | warning |")
    print("|---|---|---|---|---|---|---|")
    for n, (name, data, after_ms) in enumerate(damages(b)):
        path = os.path.join(args.dir, "header-damage-%d.rm" % n)
        with open(path, "wb") as f:
            f.write(data)
        fv, fa = ffprobe_counts(path)
        code, warning, got = rmprobe_samples(args.rmprobe, path)
        kinds = track_kinds(args.rmprobe, path)
        counts, whole, bad = {}, [], 0
        for kind in ("video", "audio"):
            have = of_kind(got, kinds, kind)
            counts[kind] = len(have)
            if not have:
                continue
            intact = of_kind(reference, reference_kinds, kind)
            want = [s for s in intact if after_ms is None or s[0] > after_ms]
            delivered = set(have)
            whole.append("%s %d/%d" % (kind, sum(1 for s in want if s in delivered), len(want)))
            known = set(intact)
            bad += sum(1 for s in have if s[2] == 0 or s not in known)
        print("| %s | %d/%d | %d/%d | %d | %s | %d | %s |" %
              (name, fv, fa, counts["video"], counts["audio"], code, ", ".join(whole), bad,
               warning.replace(path, "F").replace("|", "/")))


if __name__ == "__main__":
    main()
