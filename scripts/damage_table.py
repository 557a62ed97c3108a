#!/usr/bin/env python3
"""Damaged copies of a RealMedia file, each read by ffmpeg and by rmprobe.

    damage_table.py --rmprobe PATH --dir DIR INTACT.rm

Writes the damaged copies into DIR, runs `ffmpeg -map 0 -c copy -f framemd5`
and `rmprobe samples --json` on the intact file and on each copy (each under
`timeout`), and prints a Markdown table: the samples each delivers, rmprobe's
exit code and time, whether it timed out, and the share of the intact file's
samples after the damage point that rmprobe gives back byte for byte
(matched by track and payload MD5, in order). Standard library only: it is a
measurement tool for scripts/damage-table.sh, not a test.
"""

import argparse
import bisect
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time

TIMEOUT_S = 60


def be16(b, at):
    return struct.unpack_from(">H", b, at)[0]


def be32(b, at):
    return struct.unpack_from(">I", b, at)[0]


def chunks(b):
    """(tag, offset, size) of each top-level chunk, walked by size."""
    out = []
    pos = 0
    while pos + 8 <= len(b):
        tag = b[pos:pos + 4]
        size = be32(b, pos + 4)
        out.append((tag, pos, size))
        if size < 8:
            break
        pos += size
    return out


def audio_streams(b):
    """Stream numbers of the MDPR chunks whose MIME type is audio."""
    found = set()
    for tag, at, size in chunks(b):
        if tag != b"MDPR":
            continue
        stream = be16(b, at + 10)
        name_len = b[at + 40]
        mime_at = at + 41 + name_len
        mime = b[mime_at + 1:mime_at + 1 + b[mime_at]]
        if mime.startswith(b"audio/"):
            found.add(stream)
    return found


def packets(b, first, end):
    """(offset, length, stream, timestamp) of every packet from `first`."""
    out = []
    pos = first
    while pos + 12 <= end:
        version = be16(b, pos)
        length = be16(b, pos + 2)
        if version not in (0, 1) or length < 12:
            break
        out.append((pos, length, be16(b, pos + 4), be32(b, pos + 6)))
        pos += length
    return out


class Layout:
    def __init__(self, b):
        data = [(at, size) for tag, at, size in chunks(b) if tag == b"DATA"]
        if not data:
            sys.exit("damage_table.py: no DATA chunk in the intact file")
        self.data_at, size = data[0]
        self.data_end = min(self.data_at + size, len(b))
        self.first_packet = self.data_at + 18
        self.packets = packets(b, self.first_packet, self.data_end)
        self.audio = audio_streams(b)
        # Where the mid-DATA damage starts: 16 bytes into the first audio
        # packet past the middle. Audio packets are small, so a run of a few
        # kilobytes from there spoils several packet headers, as damage in
        # the wild does, instead of hiding inside one large video packet.
        half = self.first_packet + (self.data_end - self.first_packet) // 2
        anchor = next((p for p in self.packets if p[0] >= half and p[2] in self.audio), None)
        if anchor is None:
            sys.exit("damage_table.py: no audio packet past the middle of DATA")
        self.mid = anchor[0] + 16

    def packet_at_or_after(self, offset):
        starts = [p[0] for p in self.packets]
        i = bisect.bisect_left(starts, offset)
        return self.packets[min(i, len(self.packets) - 1)]


def damages(b, lay):
    """(name, bytes, damage offset in the intact file) for each copy."""
    out = []
    zeroed = bytearray(b)
    zeroed[lay.mid:lay.mid + 4096] = bytes(4096)
    out.append(("4 KB zeroed in mid-DATA", bytes(zeroed), lay.mid + 4096))

    out.append(("64 KB cut out of mid-DATA", b[:lay.mid] + b[lay.mid + 65536:], lay.mid + 65536))

    rng = random.Random(13)
    garbage = bytes(rng.getrandbits(8) for _ in range(8192))
    out.append(("8 KB of garbage inserted mid-DATA", b[:lay.mid] + garbage + b[lay.mid:], lay.mid))

    halved = bytearray(b)
    struct.pack_into(">I", halved, lay.data_at + 4, be32(b, lay.data_at + 4) // 2)
    out.append(("DATA size halved", bytes(halved), lay.data_at))

    late = bytearray(b)
    target = None
    for p in lay.packets:
        if p[0] >= lay.mid and p[2] in lay.audio:
            target = p
            break
    if target is None:
        sys.exit("damage_table.py: no audio packet after mid-DATA")
    struct.pack_into(">I", late, target[0] + 6, target[3] + 400000)
    out.append(("one audio packet stamped 400 s late", bytes(late), target[0]))

    flipped = bytearray(b)
    rng = random.Random(100)
    span = lay.data_end - lay.first_packet
    spots = sorted(lay.first_packet + rng.randrange(span) for _ in range(100))
    for at in spots:
        flipped[at] ^= 1 << rng.randrange(8)
    out.append(("100 bit flips over DATA", bytes(flipped), spots[0]))
    return out


def run(cmd):
    """(exit code, stdout text, seconds, timed out) of cmd under timeout."""
    start = time.monotonic()
    proc = subprocess.run(["timeout", str(TIMEOUT_S)] + cmd, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), seconds, proc.returncode == 124


def ffmpeg_count(path):
    code, out, _, timed_out = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0",
                                   "-c", "copy", "-f", "framemd5", "-"])
    count = sum(1 for line in out.splitlines() if line and not line.startswith("#"))
    return count, code, timed_out


def rmprobe_samples(rmprobe, path):
    # Line-buffered, so that a run cut by the timeout still shows how far it came.
    code, out, seconds, timed_out = run(["stdbuf", "-oL", rmprobe, "samples", path, "--json"])
    samples = []
    for line in out.splitlines():
        try:
            s = json.loads(line)
        except ValueError:
            continue
        if "track" in s and "md5" in s:
            samples.append(s)
    return samples, code, seconds, timed_out


def matched_after(intact, damaged, first_ts):
    """How many intact samples at or after first_ts (per track, ms) come back.

    Per track, each delivered sample is matched to the nearest intact sample
    with the same MD5 at or after the last match, so matches keep the order
    of both runs and a sample that is not in the intact file matches
    nothing."""
    total = 0
    matched = 0
    for track in sorted({s["track"] for s in intact}):
        want = [s for s in intact if s["track"] == track]
        positions = {}
        for i, s in enumerate(want):
            positions.setdefault(s["md5"], []).append(i)
        got = [s for s in damaged if s["track"] == track]
        hits = set()
        cursor = 0
        for s in got:
            where = positions.get(s["md5"])
            if not where:
                continue
            k = bisect.bisect_left(where, cursor)
            if k == len(where):
                continue
            hits.add(where[k])
            cursor = where[k] + 1
        after = [i for i, s in enumerate(want) if s["ts"] >= first_ts.get(track, 0)]
        total += len(after)
        matched += sum(1 for i in after if i in hits)
    return matched, total


def first_ts_after(intact, lay, offset):
    """Per track, the timestamp that the first intact packet at or after
    `offset` carries: samples stamped from there on lie after the damage."""
    if offset <= lay.first_packet:
        return {}
    ts = lay.packet_at_or_after(offset)[3]
    return {track: ts for track in {s["track"] for s in intact}}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rmprobe", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("intact")
    args = ap.parse_args()
    for tool in ("ffmpeg", "timeout", "stdbuf"):
        if shutil.which(tool) is None:
            sys.exit("damage_table.py: %s is missing" % tool)

    with open(args.intact, "rb") as f:
        b = f.read()
    lay = Layout(b)
    ff_intact, _, _ = ffmpeg_count(args.intact)
    intact, code, seconds, timed_out = rmprobe_samples(args.rmprobe, args.intact)
    if code != 0 or timed_out:
        sys.exit("damage_table.py: rmprobe failed on the intact file (exit %d)" % code)

    print("Intact file: %s, %d bytes, DATA at %d, %d packets; ffmpeg %d samples, "
          "rmprobe %d samples in %.2f s." % (os.path.basename(args.intact), len(b), lay.data_at,
                                              len(lay.packets), ff_intact, len(intact), seconds))
    print()
    print("| damage | ffmpeg samples | rmprobe samples | rmprobe exit | rmprobe time | timed out "
          "| after the damage, byte for byte |")
    print("|---|---|---|---|---|---|---|")
    for i, (name, data, offset) in enumerate(damages(b, lay)):
        path = os.path.join(args.dir, "damaged-%d.rm" % (i + 1))
        with open(path, "wb") as f:
            f.write(data)
        ff, _, ff_timed_out = ffmpeg_count(path)
        got, code, seconds, timed_out = rmprobe_samples(args.rmprobe, path)
        matched, total = matched_after(intact, got, first_ts_after(intact, lay, offset))
        share = 100.0 * matched / total if total else 0.0
        print("| %s | %d%s | %d | %d | %.2f s | %s | %d of %d (%.1f %%) |"
              % (name, ff, " (timed out)" if ff_timed_out else "", len(got), code, seconds,
                 "yes" if timed_out else "no", matched, total, share))


if __name__ == "__main__":
    main()
