#!/usr/bin/env bash
# Derives what rmprobe must report for the bundled samples from ffmpeg's own
# demuxing of them, so that the tests compare the library with an
# independent reader without needing ffmpeg themselves.
#   samples/derive-expected.sh      (writes samples/*.info.expected and
#                                    samples/*.samples.expected)
# Needs ffprobe and ffmpeg (Debian's ffmpeg package) and python3. The
# derivation of every field is written at the top of each file it makes.
set -euo pipefail
cd "$(dirname "$0")"

for tool in ffprobe ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

for sample in sample ra144; do
  python3 - "$sample" <<'PY'
import hashlib
import json
import subprocess
import sys

name = sys.argv[1]
path = name + ".rm"
version = subprocess.run(["ffprobe", "-version"], capture_output=True, text=True,
                         check=True).stdout.split("\n")[0].split(" ")[2]


def ffprobe(*args):
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args, path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def ms(seconds):
    # ffprobe prints seconds with six decimals; the rm demuxer's time base
    # is 1 ms, so these are whole milliseconds.
    return round(float(seconds) * 1000)


def unhex(dump):
    # ffprobe -show_data: lines of "OFFSET: " + up to eight groups of four
    # hex digits (two bytes), padded to 40 columns, then the ASCII column.
    data = bytearray()
    for line in dump.split("\n"):
        if not line.strip():
            continue
        data += bytes.fromhex(line[10:50].replace(" ", ""))
    return bytes(data)


def ffmpeg_md5(stream):
    # The md5 muxer hashes every packet's data back to back: an independent
    # check of the hex dump parsing above.
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:%d" % stream,
                          "-c", "copy", "-f", "md5", "-"],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().split("=")[1]


info = ffprobe("-show_format", "-show_streams")
streams = info["streams"]
kinds = {s["index"]: s["codec_type"] for s in streams}

# ---- info -----------------------------------------------------------------
tracks = []
for s in streams:
    t = {"kind": s["codec_type"], "fourcc": s["codec_tag_string"],
         "duration_ms": ms(s["duration"])}
    if s["codec_type"] == "video":
        num, den = (int(x) for x in s["r_frame_rate"].split("/"))
        t.update(width=s["width"], height=s["height"], frame_rate=num // den)
    else:
        t.update(sample_rate=int(s["sample_rate"]), channels=s["channels"])
    tracks.append(t)
expected_info = {"duration_ms": ms(info["format"]["duration"]), "track_count": len(streams),
                 "tracks": tracks}

with open(name + ".info.expected", "w") as f:
    f.write("""\
# What `rmprobe info --json %(path)s` must report, derived by
# samples/derive-expected.sh from ffprobe %(version)s (-show_format -show_streams).
# A test compares every field below with rmprobe's; tracks are matched by
# kind, since ffprobe numbers streams in file order and the library numbers
# its tracks its own way.
#   duration_ms (file): format.duration in ms (the PROP chunk's duration).
#   track_count: the number of streams.
#   kind: codec_type. fourcc: codec_tag_string (the type-specific header's FourCC).
#   duration_ms (track): the stream's duration in ms (its MDPR duration).
#   width, height: as ffprobe reports them. frame_rate: r_frame_rate, integer part.
#   sample_rate, channels: as ffprobe reports them.
# Not compared: bits per sample (ffprobe reports the decoder's, 0 for AC-3;
# the library the header's) and bit rates (ffprobe's come from other fields).
""" % {"path": path, "version": version})
    f.write(json.dumps(expected_info, separators=(",", ":")) + "\n")

# ---- samples --------------------------------------------------------------
packets = ffprobe("-show_packets", "-show_data")["packets"]
lines = []
whole = {}
counts = {}
for p in packets:
    stream = p["stream_index"]
    kind = kinds[stream]
    data = unhex(p["data"])
    assert len(data) == int(p["size"]), (stream, p["pts"])
    whole.setdefault(stream, hashlib.md5()).update(data)
    if kind == "video":
        # ffmpeg's video packet begins with its slice table: one byte
        # holding the slice count less one, then 8 bytes per slice. The
        # library's frame bytes (VideoSampleHeader.data) start after it.
        slices = data[0] + 1
        payload = data[1 + 8 * slices:]
        key = 1 if "K" in p["flags"] else 0
    else:
        # ffmpeg swaps the two bytes of every 16-bit word of an AC-3
        # ("dnet") payload into standard AC-3 order; the library hands the
        # bytes over as stored, so swap them back. Other codecs are as stored.
        payload = bytearray(data)
        if streams[stream]["codec_name"] == "ac3":
            for i in range(0, len(payload) - 1, 2):
                payload[i], payload[i + 1] = payload[i + 1], payload[i]
        payload = bytes(payload)
        slices = 0
        key = 0
    index = counts.get(stream, 0)
    counts[stream] = index + 1
    lines.append({"kind": kind, "stream": stream, "index": index, "ts": int(p["pts"]),
                  "key": key, "segments": slices, "bytes": len(payload),
                  "md5": hashlib.md5(payload).hexdigest()})

for stream, h in whole.items():
    check = ffmpeg_md5(stream)
    if h.hexdigest() != check:
        sys.exit("%s stream %d: parsed packets hash %s, ffmpeg -f md5 says %s"
                 % (path, stream, h.hexdigest(), check))

with open(name + ".samples.expected", "w") as f:
    f.write("""\
# What `rmprobe samples --json %(path)s` must report, derived by
# samples/derive-expected.sh from ffprobe %(version)s (-show_packets -show_data);
# the packet bytes parsed from its hex dump are checked against
# `ffmpeg -c copy -f md5` of each stream. One line per packet, in file
# order; per stream, the packets in order are the samples of the track of
# that kind.
#   kind, stream: codec_type and stream_index; index: the packet's number
#     within its stream.
#   ts: pts, in ms (the rm time base is 1 ms).
#   key: video: the K flag. Audio: 0, since the library marks key frames
#     for video only (ffprobe flags every audio packet K).
#   segments: video: ffmpeg's slice count (the first data byte + 1);
#     audio: 0 (an audio sample has no segment table).
#   bytes, md5: length and MD5 of the payload. Video: ffmpeg's packet data
#     minus its slice table (1 + 8 * slices bytes at the front), which is
#     what VideoSampleHeader.data holds. Audio: ffmpeg's packet data; for
#     AC-3 ("dnet") with the bytes of every 16-bit word swapped back, since
#     ffmpeg swaps them into AC-3 order and the library delivers them as stored.
""" % {"path": path, "version": version})
    for line in lines:
        f.write(json.dumps(line, separators=(",", ":")) + "\n")

print("%s: %d streams, %s packets" % (path, len(streams),
                                      ", ".join("%d in stream %d" % (n, s) for s, n in sorted(counts.items()))))
PY
done
