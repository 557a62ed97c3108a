#!/usr/bin/env python3
"""Copies a RealMedia file and gives it a time index: one INDX chunk per
stream, chained by their next-header offsets, after the DATA chunk.

    add_index.py SRC DST

A video stream gets an entry at every key packet, an audio stream at its
first packet of every second. The PROP chunk's index offset points at the
first INDX chunk, the DATA size is made to end at its last packet (ffmpeg's
counts 10 bytes more than it writes, and 8 zero bytes follow), and the file
header's count becomes the number of chunks after it (a chain of INDX
chunks counts once). A file that has an INDX chunk already is copied as it
is. ffmpeg's muxer writes no index, so compare.sh makes its indexed file
with this."""
import struct
import sys


def chunks(data):
    pos = 0
    while pos + 8 <= len(data):
        tag = bytes(data[pos:pos + 4])
        size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if size < 8:
            sys.exit("add_index: bad chunk size at %d" % pos)
        yield tag, pos, size
        pos += size


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, "rb") as f:
        data = bytearray(f.read())
    found = {tag: (pos, size) for tag, pos, size in chunks(data) if tag != b".RMF"}
    if b"INDX" in found:
        with open(dst, "wb") as f:
            f.write(data)
        return
    if b"DATA" not in found or b"PROP" not in found:
        sys.exit("add_index: no DATA or PROP chunk")
    # The kind of each stream, from its MDPR chunk's MIME type.
    video = set()
    for tag, pos, size in chunks(data):
        if tag != b"MDPR":
            continue
        stream = struct.unpack(">H", data[pos + 10:pos + 12])[0]
        at = pos + 40
        at += 1 + data[at]  # stream name
        mime = bytes(data[at + 1:at + 1 + data[at]])
        if mime.startswith(b"video/"):
            video.add(stream)
    data_pos, data_size = found[b"DATA"]
    version = struct.unpack(">H", data[data_pos + 8:data_pos + 10])[0]
    pos = data_pos + (18 if version == 0 else 10)
    # ffmpeg's DATA size counts 10 bytes more than it writes.
    end = min(data_pos + data_size, len(data))
    entries = {}  # stream -> [(timestamp, offset, packet number)]
    number = 0
    while pos + 12 <= end:
        pv, length, stream, ts = struct.unpack(">HHHI", data[pos:pos + 10])
        if pv not in (0, 1) or length < 12:
            break
        if pv == 0:
            key = data[pos + 11] & 0x02
        else:
            key = struct.unpack(">H", data[pos + 10:pos + 12])[0] == 0
        e = entries.setdefault(stream, [])
        if stream in video:
            wanted = key and (not e or e[-1][0] != ts)
        else:
            wanted = not e or ts // 1000 > e[-1][0] // 1000
        if wanted:
            e.append((ts, pos, number))
        pos += length
        number += 1
    # The DATA chunk ends at its last packet: its size must say so, or the
    # header walk would land inside the first INDX chunk.
    end = pos
    struct.pack_into(">I", data, data_pos + 4, end - data_pos)
    out = data[:end]
    streams = sorted(entries)
    first_index = len(out)
    for i, stream in enumerate(streams):
        records = entries[stream]
        size = 20 + 14 * len(records)
        next_header = len(out) + size if i + 1 < len(streams) else 0
        out += b"INDX" + struct.pack(">IHIHI", size, 0, len(records), stream, next_header)
        for ts, offset, n in records:
            out += struct.pack(">HIII", 0, ts, offset, n)
    # Whatever followed the packets (ffmpeg leaves 8 zero bytes) is dropped:
    # the index chain is the last chunk.
    # PROP: the index offset at chunk offset 38 (the data offset follows).
    prop = found[b"PROP"][0]
    struct.pack_into(">I", out, prop + 38, first_index)
    # The file header's count: 14 bytes in when it has an object version.
    rmf_size = struct.unpack(">I", out[4:8])[0]
    count_at = 14 if rmf_size != 16 else 12
    counted = sum(1 for tag, _, _ in chunks(data[:end]) if tag != b".RMF") + 1
    struct.pack_into(">I", out, count_at, counted)
    with open(dst, "wb") as f:
        f.write(out)


main()
