#!/usr/bin/env bash
# zurmdemux where upstream only pushes: each bundled sample through a
# queue, through fdsrc from a pipe, and over HTTP from a local server with
# and without range support (uridecodebin, playbin, and playbin's download
# flag), must give the pictures and the audio length committed for it.
# With ffmpeg at hand, a generated file larger than what the element waits
# for on its way (so that reading its index is a jump) goes the same ways,
# against ffmpeg's own decoding; the server without range support must
# then see a single request (no read of the file's end), and the one with
# ranges at most three at the open. Then SEEK_TEST seeks in it through a
# queue, where the seeks reach upstream as seeks in bytes.
#   check-push.sh PROBE SERVER SAMPLES_DIR PICTURE_MD5_DIR AUDIO_DIR SEEK_TEST
set -euo pipefail
probe="$1" server="$2" samples="$3" pictures="$4" audio="$5" seek_test="$6"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/files"
cp "$samples"/*.rm "$tmp/files/"
for expected in "$audio"/*.audio; do
  name="$(basename "$expected" .audio)"
  grep '^video ' "$pictures/$name.md5" > "$tmp/$name.pictures" || true
  cp "$expected" "$tmp/$name.audio"
done
if command -v ffmpeg >/dev/null; then
  # 30 s of noisy pictures at 1.6 Mbit/s: 6 MB (so that seeks in it reach
  # upstream: the element caches about a megabyte around what it reads),
  # its index behind the packets.
  ffmpeg -v error -y -f lavfi -i "testsrc=duration=30:size=320x240:rate=25,noise=alls=30:allf=t" \
    -f lavfi -i "sine=frequency=440:duration=30:sample_rate=48000" \
    -c:v rv20 -b:v 1500k -g 50 -c:a ac3 -ac 2 -b:a 96k -f rm "$tmp/big.rm"
  python3 "$(dirname "$0")/../../bench/add_index.py" "$tmp/big.rm" "$tmp/files/big.rm"
  ffmpeg -v error -i "$tmp/files/big.rm" -map 0:v:0 -c:v rawvideo -pix_fmt yuv420p -f framemd5 - |
    awk -F', *' '!/^#/ { print "video " $NF }' > "$tmp/big.pictures"
  bytes=$(ffmpeg -v error -i "$tmp/files/big.rm" -map 0:a:0 -c:a pcm_s16le -f s16le - | wc -c)
  echo "audio-samples $((bytes / 4))" > "$tmp/big.audio"
else
  echo "ffmpeg not found: the bundled samples only"
fi

start_server() {  # name, options...: the port goes to $tmp/NAME.port
  local name="$1"
  shift
  python3 "$server" "$tmp/files" "$@" --port-file "$tmp/$name.port" --log "$tmp/$name.log" \
    --lifetime 300 > /dev/null 2> "$tmp/$name.server-errors" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/$name.port" ] && return; sleep 0.05; done
  echo "the $name HTTP server did not start: $(cat "$tmp/$name.server-errors")" >&2
  exit 1
}
start_server ranged
start_server plain --no-range
ranged="$(cat "$tmp/ranged.port")"
plain="$(cat "$tmp/plain.port")"

status=0
# check NAME HOW ARGS...: runs the probe and compares with NAME's expectations.
check() {
  local name="$1" how="$2"
  shift 2
  if ! "$probe" "$@" > "$tmp/out" 2> "$tmp/err"; then
    echo "$name, $how: the pipeline did not end in EOS: $(head -c 400 "$tmp/err")" >&2
    status=1
    return
  fi
  grep -qx "demuxer zurmdemux" "$tmp/out" || { echo "$name, $how: not demuxed by zurmdemux" >&2; status=1; }
  if ! diff "$tmp/$name.pictures" <(grep '^video ' "$tmp/out") > "$tmp/diff"; then
    echo "$name, $how: pictures differ:" >&2
    head -5 "$tmp/diff" >&2
    status=1
  fi
  if ! diff "$tmp/$name.audio" <(grep '^audio-samples ' "$tmp/out") >&2; then
    echo "$name, $how: decoded audio length differs" >&2
    status=1
  fi
  echo "$name, $how: $(grep -c '^video ' "$tmp/out") pictures, $(grep '^audio-samples ' "$tmp/out")"
}
for f in "$tmp"/*.pictures; do
  name="$(basename "$f" .pictures)"
  file="$tmp/files/$name.rm"
  check "$name" "filesrc ! queue" --launch "filesrc location=\"$file\" ! queue ! decodebin name=dec"
  check "$name" "fdsrc from a pipe" --launch "fdsrc fd=3 ! decodebin name=dec" 3< <(cat "$file")
  : > "$tmp/ranged.log"
  check "$name" "HTTP with ranges" "http://127.0.0.1:$ranged/$name.rm"
  requests=$(wc -l < "$tmp/ranged.log")
  : > "$tmp/plain.log"
  check "$name" "HTTP without ranges" "http://127.0.0.1:$plain/$name.rm"
  if [ "$(wc -l < "$tmp/plain.log")" != 1 ]; then
    echo "$name: the server without ranges saw $(wc -l < "$tmp/plain.log") requests, not one:" >&2
    cat "$tmp/plain.log" >&2
    status=1
  fi
  if [ "$requests" -gt 3 ]; then
    echo "$name: $requests requests to the server with ranges:" >&2
    cat "$tmp/ranged.log" >&2
    status=1
  fi
  check "$name" "playbin over HTTP" --playbin "http://127.0.0.1:$ranged/$name.rm"
  check "$name" "playbin, download flag, no ranges" --playbin --download "http://127.0.0.1:$plain/$name.rm"
done
# The seek test plays the file as ffmpeg wrote it (no index) and a copy it
# indexes itself.
if [ -s "$tmp/big.rm" ] && ! "$seek_test" --push "$tmp" big > "$tmp/seeks"; then
  echo "seeks through a queue in the generated file failed:" >&2
  grep -E 'FAIL|failed' "$tmp/seeks" >&2
  status=1
fi
exit $status
