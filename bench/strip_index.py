#!/usr/bin/env python3
"""Copies a RealMedia file without its index: cut at the end of the first
DATA chunk, so every INDX chunk after it is gone."""
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
with open(src, "rb") as f:
    data = f.read()
pos = 0
end = len(data)
while pos + 8 <= len(data):
    tag = data[pos:pos + 4]
    size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
    if tag == b".RMF":
        # The header count follows the versions; the next chunk comes right after.
        size = 18 if size != 16 else 16
    if tag == b"DATA":
        end = pos + size
        break
    if size < 8:
        sys.exit("strip_index: bad chunk size")
    pos += size
with open(dst, "wb") as f:
    f.write(data[:end])
