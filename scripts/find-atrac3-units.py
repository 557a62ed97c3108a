#!/usr/bin/env python3
"""Finds ATRAC3 units that ffmpeg's ATRAC3 decoder takes, by trial, for the
layout table's decodable ATRAC3 rows (tests/support/atrac3_units.h).

No encoder we can install writes ATRAC3, and noise is refused ("Sound Unit
id"). As measured with ffmpeg as a black box: the decoder takes its input
XORed with the repeating bytes 53 7F 61 03; with the channel coding mode 2
in the codec data (its last 16-bit word) each channel has half of the unit,
beginning with the 6-bit sound unit id 0x28, and a half that is all zero
after that id decodes to silence. This script starts from such a silent
unit and, bit by bit in a random order of its own seed, sets each bit that
leaves the unit decodable (no decoder error, in a file whose every unit is
the candidate), until both channels decode to something other than
silence. It prints one unit per seed, as the bytes a file holds (XORed).

    scripts/find-atrac3-units.py SEED...      (needs ffmpeg)
"""
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ra_probe import ra5, rm_file, u16  # noqa: E402

UNIT = 192          # bytes a decoder takes: s
FRAME = 384         # a row: two units
HEIGHT = 4
KEY = bytes([0x53, 0x7F, 0x61, 0x03])
# 2 x 1024 samples a frame and its delay, as in the layout table, with the
# channel coding mode 2: stereo, each channel in its own half.
CODEC_DATA = bytes([0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x08, 0x8E]) + u16(2)


def scramble(b):
    return bytes(x ^ KEY[i % 4] for i, x in enumerate(b))


def decode(plain):
    """(decoded without an error, channels that are not silent)."""
    ts = ra5("atrc", "genr", coded=UNIT, h=HEIGHT, frame=FRAME, sub=UNIT, bpm=60000 * FRAME // 20,
             rate=44100, channels=2, codec_data=CODEC_DATA)
    unit = scramble(plain)
    packets = [(i * 20, i % HEIGHT == 0, unit * (FRAME // UNIT)) for i in range(HEIGHT * 2)]
    with tempfile.NamedTemporaryFile(suffix=".rm", delete=False) as f:
        f.write(rm_file(ts, packets))
        path = f.name
    try:
        p = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        os.unlink(path)
    errors = [l for l in p.stderr.decode(errors="replace").splitlines()
              if not re.search(r"non monotonically increasing dts", l)]
    if p.returncode != 0 or errors or not p.stdout:
        return False, set()
    loud = set()
    for i in range(0, len(p.stdout), 8):
        if p.stdout[i:i + 4] != b"\0\0\0\0":
            loud.add(0)
        if p.stdout[i + 4:i + 8] != b"\0\0\0\0":
            loud.add(1)
    return True, loud


def find(seed):
    rng = random.Random(seed)
    plain = bytearray(UNIT)
    plain[0] = plain[UNIT // 2] = 0xA0  # each half's sound unit id, 0x28
    bits = [b for b in range(UNIT * 8) if b % (UNIT * 4) >= 6]
    rng.shuffle(bits)
    bits.sort(key=lambda b: (b % (UNIT * 4)) // 16 + rng.random())  # roughly front to back
    for bit in bits:
        trial = bytearray(plain)
        trial[bit // 8] |= 0x80 >> (bit % 8)
        ok, loud = decode(trial)
        if not ok:
            continue
        plain = trial
        if loud == {0, 1}:
            return scramble(bytes(plain))
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    for seed in sys.argv[1:]:
        unit = find(int(seed))
        print(seed, unit.hex() if unit else "none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
