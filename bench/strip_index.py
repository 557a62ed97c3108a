#!/usr/bin/env python3
"""Copies a RealMedia file without its index: cut at the end of the first
DATA chunk, so every INDX chunk after it is gone, and the file header's
count lowered to the chunks that remain (a count that still named the
index would send the header walk past the end of the file) and PROP's
index offset cleared."""
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
with open(src, "rb") as f:
    data = f.read()
pos = 0
end = len(data)
kept = 0
count_at = None
prop = None
while pos + 8 <= len(data):
    tag = data[pos:pos + 4]
    size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
    if tag == b".RMF":
        # The header count follows the versions; the next chunk comes right after.
        count_at = pos + (14 if size != 16 else 12)
        size = 18 if size != 16 else 16
    else:
        kept += 1
    if tag == b"PROP" and size >= 42:
        prop = pos
    if tag == b"DATA":
        end = pos + size
        break
    if size < 8:
        sys.exit("strip_index: bad chunk size")
    pos += size
out = bytearray(data[:end])
if count_at is not None and struct.unpack(">I", out[count_at:count_at + 4])[0] > kept:
    struct.pack_into(">I", out, count_at, kept)
# No index any more: PROP's index offset (chunk offset 38) says so, or a
# reader that follows it would seek past the end of the file.
if prop is not None:
    struct.pack_into(">I", out, prop + 38, 0)
with open(dst, "wb") as f:
    f.write(out)
