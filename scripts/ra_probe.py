#!/usr/bin/env python3
"""Writes RealAudio files (.rm with one audio stream, or bare .ra) with known
payloads and shows what ffmpeg's demuxer makes of them, as a black box:

    ffmpeg -i F -map 0:a -c copy -f data -      (the bytes its decoders get)
    ffprobe -show_packets F                     (how it cuts them into packets)

It is how the layouts the library gives in the decoders' form were found and
are checked. Used as a module by the experiments below, or run:

    scripts/ra_probe.py check     runs every experiment, prints one line each
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def noise(n, seed):
    """n bytes of xorshift noise, distinct for distinct seeds."""
    x = (seed * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF or 1
    out = bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def common_part(version, flavor, coded, bpm, h, frame, header_size=0):
    return (b".ra\xfd" + u16(version) + bytes(10) + u16(version) + u16(0) + u16(header_size) +
            u16(flavor) + u32(coded) + u32(0) + u32(bpm) + u32(0) + u16(h) + u16(frame))


def ra5(fourcc, interleaver, flavor=0, coded=0, bpm=60000, h=1, frame=0, sub=0, rate=8000,
        channels=1, bits=16, codec_data=b"", pattern=None, header_size=0):
    b = common_part(5, flavor, coded, bpm, h, frame, header_size)
    b += u16(sub) + u32(0) + u16(rate) + u16(0) + u16(rate) + u16(0) + u16(bits) + u16(channels)
    b += interleaver.encode() + fourcc.encode() + u8(1 if h > 1 else 0) + u16(0)
    b += u8(1 if pattern else 0)
    if pattern:
        b += b"".join(u16(e) for e in pattern)
    b += u32(len(codec_data)) + codec_data
    return b


def ra4(fourcc, interleaver, flavor=0, coded=0, bpm=60000, h=1, frame=0, sub=0, rate=8000,
        channels=1, bits=16, codec_data=None, header_size=0, texts=None):
    """Version 4. `sub` goes at offset 44 (where version 5 keeps the
    sub-packet size). `texts`: the four length-prefixed strings a bare .ra
    file carries before the interleaver (title, author, copyright, comment)."""
    b = common_part(4, flavor, coded, bpm, h, frame, header_size)
    b += u16(sub) + u16(0) + u16(rate) + u16(0) + u16(bits) + u16(channels)
    if texts is not None:
        for t in texts:
            b += u8(len(t)) + t
    b += u8(len(interleaver)) + interleaver.encode() + u8(len(fourcc)) + fourcc.encode()
    b += u8(1 if h > 1 else 0) + u16(0)
    if codec_data is not None:
        b += u32(len(codec_data)) + codec_data
    return b


def chunk(tag, body):
    return tag + u32(8 + len(body)) + body


def rm_file(type_specific, packets, duration_ms=10000, mime=b"audio/x-pn-realaudio"):
    """packets: (timestamp ms, key, payload) for stream 0."""
    prop = chunk(b"PROP", u16(0) + u32(0) * 5 + u32(duration_ms) + u32(0) * 3 + u16(1) + u16(0))
    name = b"audio"
    mdpr = chunk(b"MDPR", u16(0) + u16(0) + u32(0) * 4 + u32(0) + u32(0) + u32(duration_ms) +
                 u8(len(name)) + name + u8(len(mime)) + mime + u32(len(type_specific)) + type_specific)
    data_body = u16(0) + u32(len(packets)) + u32(0)
    for ts, key, payload in packets:
        data_body += u16(0) + u16(12 + len(payload)) + u16(0) + u32(ts) + u8(0) + u8(2 if key else 0)
        data_body += payload
    data = chunk(b"DATA", data_body)
    header = b".RMF" + u32(18) + u16(0) + u32(0) + u32(3)
    return header + prop + mdpr + data


def rows(h, frame, blocks, seed=1, ms=20):
    """Super-blocks of h rows of noise, one row a packet, the first of each
    block a key packet."""
    out = []
    for b in range(blocks):
        for r in range(h):
            out.append(((b * h + r) * ms, r == 0, noise(frame, seed + b * h + r)))
    return out


def run(args, data=None):
    p = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def demux(file_bytes, suffix=".rm"):
    """(bytes ffmpeg's demuxer hands its decoder, packet sizes, stderr)."""
    with tempfile.NamedTemporaryFile(suffix=suffix, delete=False) as f:
        f.write(file_bytes)
        path = f.name
    try:
        rc, out, err = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f",
                            "data", "-"])
        _, sizes, _ = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "packet=size", "-of", "csv=p=0", path])
        return (out if rc == 0 else None), [int(s) for s in sizes.split()], err
    finally:
        os.unlink(path)


def md5(b):
    return hashlib.md5(b).hexdigest()


# ---- the layouts, as measured ------------------------------------------------

SIPR_SWAPS = [(0, 63), (1, 22), (2, 44), (3, 90), (5, 81), (7, 31), (8, 86), (9, 58), (10, 36),
              (12, 68), (13, 39), (14, 73), (15, 53), (16, 69), (17, 57), (19, 88), (20, 34),
              (21, 71), (24, 46), (25, 94), (26, 54), (28, 75), (29, 50), (32, 70), (33, 92),
              (35, 74), (38, 85), (40, 56), (42, 87), (43, 65), (45, 59), (48, 79), (49, 93),
              (51, 89), (55, 95), (61, 76), (67, 83), (77, 80)]


def sipr_block(block):
    """A super-block in file order, its 96 nibble blocks swapped pairwise."""
    n = len(block) * 2
    nib = [0] * n
    for i, b in enumerate(block):
        nib[2 * i] = b & 15
        nib[2 * i + 1] = b >> 4
    size = n // 96
    for a, b in SIPR_SWAPS:
        for k in range(size):
            nib[a * size + k], nib[b * size + k] = nib[b * size + k], nib[a * size + k]
    return bytes(nib[2 * i] | nib[2 * i + 1] << 4 for i in range(len(block)))


def units_of(block, h, frame, sub):
    return [[block[r * frame + u * sub:r * frame + (u + 1) * sub] for u in range(frame // sub)]
            for r in range(h)]


def int4_block(block, h, frame, sub):
    u = units_of(block, h, frame, sub)
    return b"".join(u[k % h][k // h] for k in range(h * (frame // sub)))


def genr_block(block, h, frame, sub):
    u = units_of(block, h, frame, sub)
    out = b""
    for col in range(frame // sub):
        for r in list(range(0, h, 2)) + list(range(1, h, 2)):
            out += u[r][col]
    return out


def pattern_block(block, h, frame, sub, pattern):
    c = frame // sub
    u = units_of(block, h, frame, sub)
    return b"".join(u[t // c][t % c] for t in pattern)


def expected(packets, h, layout):
    data = [p[2] for p in packets]
    out = b""
    for i in range(0, len(data), h):
        out += layout(b"".join(data[i:i + h]))
    return out


# ---- experiments ----------------------------------------------------------------

def experiments():
    """(name, file bytes, expected demuxed bytes or None to print only)."""
    ex = []
    # Sipro: the four flavours' frame sizes.
    for flavor, coded, h in [(0, 29, 6), (1, 19, 6), (2, 37, 12), (3, 20, 12), (1, 19, 12)]:
        frame = coded * 8 if flavor != 3 else 40 * 6
        frame = {0: 232, 1: 152, 2: 296, 3: 240}[flavor]
        p = rows(h, frame, 3)
        ts = ra5("sipr", "sipr", flavor=flavor, coded=coded, h=h, frame=frame, sub=coded,
                 bpm=60000 * frame // 20)
        ex.append(("sipr v5 flavor %d h %d F %d" % (flavor, h, frame), rm_file(ts, p),
                   expected(p, h, sipr_block)))
    # 28.8: Int4, version 5 and version 4.
    for version in (5, 4):
        h, frame, sub = 12, 228, 38
        p = rows(h, frame, 2)
        make = ra5 if version == 5 else ra4
        ts = make("28_8", "Int4", flavor=2, coded=sub, h=h, frame=frame, sub=sub, bpm=60000 * frame // 20)
        ex.append(("28_8 v%d Int4 h 12" % version, rm_file(ts, p),
                   expected(p, h, lambda b: int4_block(b, h, frame, sub))))
    # Version 4 with offset 24 (coded frame size) and 44 differing: which is the unit?
    h, frame = 12, 228
    p = rows(h, frame, 2)
    for coded, sub in [(38, 76), (76, 38), (38, 0)]:
        ts = ra4("28_8", "Int4", flavor=2, coded=coded, h=h, frame=frame, sub=sub, bpm=60000 * frame // 20)
        out, sizes, err = demux(rm_file(ts, p))
        verdict = "refused" if out is None else ("unit=%s" % "/".join(
            str(s) for s in (coded, sub) if s and expected(p, h, lambda b, s=s: int4_block(b, h, frame, s)) == out)
            or "neither")
        ex.append(("28_8 v4 coded %d at 24, %d at 44: %s" % (coded, sub, verdict), None, None))
    for coded, sub in [(20, 40), (40, 20)]:
        h, frame = 4, 80
        p = rows(h, frame, 2)
        ts = ra4("cook", "genr", coded=coded, h=h, frame=frame, sub=sub, bpm=60000 * frame // 20,
                 codec_data=b"\x01\x00\x00\x01\x01\x00\x00\x0c")
        out, sizes, err = demux(rm_file(ts, p))
        verdict = "refused" if out is None else ("unit=%s" % "/".join(
            str(s) for s in (coded, sub) if expected(p, h, lambda b, s=s: genr_block(b, h, frame, s)) == out)
            or "neither")
        ex.append(("cook v4 coded %d at 24, %d at 44: %s; packets %s" % (coded, sub, verdict, sorted(set(sizes))),
                   None, None))
    # cook and ATRAC3, genr, version 5 and 4.
    for fourcc, h, frame, sub in [("cook", 8, 186, 93), ("atrc", 4, 384, 192), ("cook", 5, 120, 40)]:
        p = rows(h, frame, 2)
        for version in (5, 4):
            make = ra5 if version == 5 else ra4
            ts = make(fourcc, "genr", coded=sub, h=h, frame=frame, sub=sub, bpm=60000 * frame // 20,
                      codec_data=b"\x01\x00\x00\x01\x01\x00\x00\x0c")
            ex.append(("%s v%d genr h %d F %d s %d" % (fourcc, version, h, frame, sub), rm_file(ts, p),
                       expected(p, h, lambda b: genr_block(b, h, frame, sub))))
    # An explicit pattern (version 5), with cook and with 28.8.
    h, frame, sub = 4, 40, 10
    pat = [(k * 5) % 16 for k in range(16)]
    p = rows(h, frame, 2)
    for fourcc, il in [("cook", "genr"), ("28_8", "Int4"), ("sipr", "sipr")]:
        ts = ra5(fourcc, il, coded=sub, h=h, frame=frame, sub=sub, bpm=60000 * frame // 20, pattern=pat)
        ex.append(("%s/%s v5 explicit pattern" % (fourcc, il), rm_file(ts, p),
                   expected(p, h, lambda b: pattern_block(b, h, frame, sub, pat))))
    # Access-unit framing: AAC by interleaver, 14.4 whose packet begins 00 00.
    units = [noise(30, 7), noise(41, 8)]
    framed = u16(len(units) << 4) + b"".join(u16(len(x)) for x in units) + b"".join(units)
    for il in ("vbrf", "vbrs", "Int0", "genr"):
        ts = ra5("raac", il, sub=0, frame=0, rate=44100, channels=2, codec_data=b"\x02\x12\x10")
        p = [(i * 40, True, framed) for i in range(3)]
        want = b"".join(units) * 3 if il in ("vbrf", "vbrs") else framed * 3
        ex.append(("raac %s, sub-packet size 0" % il, rm_file(ts, p), want))
    for fourcc in ("cook", "28_8", "sipr", "atrc", "lpcJ", "dnet"):
        ts = ra5(fourcc, "vbrf", coded=71, sub=71, frame=71, codec_data=b"\x01\x00\x00\x01\x01\x00\x00\x0c")
        p = [(i * 40, True, framed) for i in range(3)]
        out, sizes, err = demux(rm_file(ts, p))
        verdict = "refused" if out is None else ("stripped" if out == b"".join(units) * 3 else
                                                 "whole" if out == framed * 3 else "other")
        ex.append(("%s with vbrf: %s" % (fourcc, verdict), None, None))
    ts = ra4("lpcJ", "Int0", coded=20, frame=20, bpm=60000 * 20 // 20)
    p = [(0, True, b"\x00\x00" + noise(18, 3)), (20, True, noise(20, 4))]
    ex.append(("14.4 packet beginning 00 00", rm_file(ts, p), p[0][2] + p[1][2]))
    return ex


def main():
    if len(sys.argv) < 2 or sys.argv[1] != "check":
        print(__doc__)
        return 2
    failed = 0
    for name, data, want in experiments():
        if data is None:
            print("     ", name)
            continue
        out, sizes, err = demux(data)
        if out is None:
            print("REFUSED", name, err.strip().splitlines()[-1:] if err else "")
            failed += 1
        elif want is None:
            print("     ", name, len(out), sorted(set(sizes)))
        elif out == want:
            print("ok   ", name, "packets", sorted(set(sizes)))
        else:
            print("DIFF ", name, len(out), len(want), "packets", sorted(set(sizes)))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
