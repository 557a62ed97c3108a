#!/usr/bin/env python3
"""Cold seeks into files whose interleave or damage once kept a track from
its first sample after a seek.

    seek_classes.py --rmprobe PATH --dir DIR [--jobs N] [--seeks N] SOURCE.rm

From SOURCE (an ffmpeg file of audio and video, a dozen minutes long) it
makes: the audio written 10 s, 60 s and six minutes ahead of the video (the
same packets, reordered), one audio packet stamped 400 s late, and 2 MB
zeroed just after the packets of 300 s. Each copy is sought, one `rmprobe
seek --json` process a target (a cold seek: nothing scanned before), at
random targets, targets in the last minute, past the end (4000 s) and at
2^32 ms. A seek counts as without sample 0 when `rmprobe seek` gives no
first sample of a track (it gives up after 5 s). Prints a Markdown table,
and the bytes that the seeks past the end read (--count-callbacks). A
measurement, not a test: it exits 0 whatever the figures.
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

TIMEOUT_S = 60


def reordered(b, lay, lead_ms):
    """The packets of the DATA chunk rewritten so that each audio packet
    lies next to the video stamped lead_ms earlier."""
    packets = [(p[3] - lead_ms if p[2] in lay.audio else p[3], i, p) for i, p in enumerate(lay.packets)]
    packets.sort(key=lambda t: (t[0], t[1]))
    last = lay.packets[-1]
    tail = b[last[0] + last[1]:lay.data_end]
    body = b"".join(b[p[0]:p[0] + p[1]] for _, _, p in packets)
    return b[:lay.first_packet] + body + tail + b[lay.data_end:]


def variants(b, lay):
    out = []
    for lead in (10000, 60000, 360000):
        out.append(("audio %d s ahead" % (lead // 1000), reordered(b, lay, lead)))
    late = bytearray(b)
    p = next(p for p in lay.packets if p[2] in lay.audio and p[3] >= 300000)
    struct.pack_into(">I", late, p[0] + 6, p[3] + 400000)
    out.append(("an audio packet stamped 400 s late", bytes(late)))
    zeroed = bytearray(b)
    i = next(i for i, p in enumerate(lay.packets) if p[3] >= 300000)
    at = lay.packets[i + 3][0] + 20
    zeroed[at:at + 2 * 1024 * 1024] = bytes(2 * 1024 * 1024)
    out.append(("2 MB zeroed just after 300 s", bytes(zeroed)))
    return out


def seek(rmprobe, path, target):
    """(tracks with a first sample, the bytes read from the seek call to its
    first samples, or None)."""
    cmd = ["timeout", str(TIMEOUT_S), rmprobe, "seek", path, str(target), "--json", "--count-callbacks"]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    firsts = set()
    read = None
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if j.get("type") == "sample" and j.get("by") == "first" and j.get("index") is not None:
            firsts.add(j["track"])
        if j.get("type") == "seek" and "handles" in j:
            # From the seek call to its first samples, every handle.
            read = sum(h.get("bytes", 0) for h in j["handles"])
    return len(firsts), read


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rmprobe", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seeks", type=int, default=40, help="random targets per file")
    ap.add_argument("source")
    args = ap.parse_args()
    with open(args.source, "rb") as f:
        b = f.read()
    lay = dt.Layout(b)
    last_ms = max(p[3] for p in lay.packets)
    rng = random.Random(21)
    targets = sorted(rng.randrange(0, last_ms) for _ in range(args.seeks))
    targets += sorted(rng.randrange(last_ms - 60000, last_ms) for _ in range(10))
    past = [4000000, 4294967295, 5000000000]
    print("Source: %s, %d bytes, %d packets, data to %d ms; %d targets a file, one cold seek each."
          % (os.path.basename(args.source), len(b), len(lay.packets), last_ms, len(targets) + len(past)))
    print()
    print("| file | seeks | without sample 0 of a track | bytes read seeking past the end (4000 s, 2^32 ms) |")
    print("|---|---|---|---|")
    for i, (name, data) in enumerate(variants(b, lay)):
        path = os.path.join(args.dir, "seek-%d.rm" % i)
        with open(path, "wb") as f:
            f.write(data)
        all_targets = targets + past
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda t: seek(args.rmprobe, path, t), all_targets))
        missing = sum(1 for got, _ in results if got < 2)
        reads = ", ".join("%s" % (r if r is not None else "?") for _, r in results[len(targets):len(targets) + 2])
        print("| %s | %d | %d | %s |" % (name, len(all_targets), missing, reads))


if __name__ == "__main__":
    main()
