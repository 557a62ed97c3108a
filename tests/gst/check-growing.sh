#!/usr/bin/env bash
# A recording still being written, played while it grows: ffmpeg writes a
# 4 s file through a pipe (so its DATA size stays unwritten, as in any
# recording in progress); the test copies a quarter of it, starts
# filesrc ! decodebin (zurmdemux demuxing) on it, and once the demuxer has
# the file open appends the rest in ten steps, 150 ms apart. The play must
# end in EOS with every picture of the final file and all its audio, as
# ffmpeg decodes it. Skipped (77) without ffmpeg.
#   check-growing.sh PROBE
set -euo pipefail
probe="$1"
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not found: skipping"
  exit 77
fi
tmp="$(mktemp -d)"
writer=
trap '[ -z "$writer" ] || kill "$writer" 2>/dev/null; rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc=duration=4:size=320x240:rate=25" \
  -f lavfi -i "sine=frequency=440:duration=4:sample_rate=48000" \
  -c:v rv20 -b:v 400k -g 25 -c:a ac3 -ac 2 -b:a 96k -f rm - > "$tmp/final.rm"
ffmpeg -v error -i "$tmp/final.rm" -map 0:v:0 -c:v rawvideo -pix_fmt yuv420p -f framemd5 - |
  awk -F', *' '!/^#/ { print "video " $NF }' > "$tmp/want.pictures"
bytes=$(ffmpeg -v error -i "$tmp/final.rm" -map 0:a:0 -c:a pcm_s16le -f s16le - | wc -c)
echo "audio-samples $((bytes / 4))" > "$tmp/want.audio"

python3 - "$tmp/final.rm" "$tmp/growing.rm" "$tmp/go" <<'EOF' &
import os, struct, sys, time
src, dst, go = sys.argv[1:4]
data = open(src, "rb").read()
at = data.find(b"DATA")
size = struct.unpack(">I", data[at + 4:at + 8])[0]
if size > 18:
    sys.exit("the DATA size is written (%d): not a recording in progress" % size)
first = len(data) // 4
with open(dst, "wb") as f:
    f.write(data[:first])
    f.flush()
    while not os.path.exists(go):
        time.sleep(0.01)
    for step in range(1, 11):
        time.sleep(0.15)
        f.write(data[first + (len(data) - first) * (step - 1) // 10:first + (len(data) - first) * step // 10])
        f.flush()
EOF
writer=$!
for _ in $(seq 500); do [ -s "$tmp/growing.rm" ] && break; sleep 0.01; done
"$probe" --launch "filesrc location=\"$tmp/growing.rm\" ! decodebin name=dec" > "$tmp/out" 2> "$tmp/err" &
player=$!
# The demuxer reads the quarter first: the file grows only once it is open.
for _ in $(seq 1000); do
  ls -l "/proc/$player/fd" 2>/dev/null | grep -q growing.rm && break
  sleep 0.01
done
touch "$tmp/go"
status=0
wait "$player" || { echo "the play did not end in EOS: $(head -c 400 "$tmp/err")" >&2; status=1; }
wait "$writer" || { echo "the writer failed" >&2; status=1; }
writer=
grep -qx "demuxer zurmdemux" "$tmp/out" || { echo "not demuxed by zurmdemux" >&2; status=1; }
if ! diff "$tmp/want.pictures" <(grep '^video ' "$tmp/out") > "$tmp/diff"; then
  echo "pictures differ from the final file's ($(grep -c '^video ' "$tmp/out") of $(wc -l < "$tmp/want.pictures")):" >&2
  head -5 "$tmp/diff" >&2
  status=1
fi
diff "$tmp/want.audio" <(grep '^audio-samples ' "$tmp/out") >&2 || { echo "decoded audio length differs" >&2; status=1; }
echo "$(grep -c '^video ' "$tmp/out") pictures, $(grep '^audio-samples ' "$tmp/out")"
exit $status
