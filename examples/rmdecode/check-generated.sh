#!/usr/bin/env bash
# Generates RealMedia files with ffmpeg (RealVideo 1.0 and 2.0 at two sizes,
# RealAudio 14.4, AC-3 mono and stereo, and 14.4 in a file longer than the
# five minutes the library queues ahead of the caller), decodes each through the library and
# compares every frame with ffmpeg's own decoding. Skipped (exit 77) where
# ffmpeg is absent.
set -euo pipefail
rmdecode="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "ffmpeg not found: skipping the generated-file comparison"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
gen() {  # name, video args, audio args; SIZE, RATE and SECONDS_LONG (3) from the environment
  local name="$1" v="$2" a="$3" s="${SECONDS_LONG:-3}"
  # shellcheck disable=SC2086
  ffmpeg -v error -y -f lavfi -i testsrc=duration=$s:size=${SIZE}:rate=25 \
    -f lavfi -i "sine=frequency=440:duration=$s:sample_rate=${RATE}" \
    $v $a -f rm "$tmp/$name.rm"
}
SIZE=176x144 RATE=8000 gen rv10-small "-c:v rv10 -b:v 200k -g 25" "-c:a real_144 -ac 1"
SIZE=320x240 RATE=44100 gen rv10-large "-c:v rv10 -b:v 400k -g 25" "-c:a ac3 -ac 2 -b:a 96k"
SIZE=176x144 RATE=48000 gen rv20-small "-c:v rv20 -b:v 200k -g 50" "-c:a ac3 -ac 1 -b:a 64k"
SIZE=320x240 RATE=48000 gen rv20-large "-c:v rv20 -b:v 400k -g 50" "-c:a ac3 -ac 2 -b:a 96k"
# ffmpeg stamps every 14.4 packet 0: by their times the audio samples all
# come first, and the video must still be read while they wait.
SECONDS_LONG=330 SIZE=64x48 RATE=8000 gen rv10-ra144-long "-c:v rv10 -b:v 20k -g 25" "-c:a real_144 -ac 1"
status=0
for f in "$tmp"/*.rm; do
  name="$(basename "$f" .rm)"
  "$here/derive-decoded.sh" "$f" > "$tmp/$name.expected"
  if ! "$rmdecode" "$f" --md5 "$tmp/$name.got"; then
    echo "$name: rmdecode failed" >&2
    status=1
    continue
  fi
  for kind in video audio; do
    if ! diff <(grep "^$kind " "$tmp/$name.expected") <(grep "^$kind " "$tmp/$name.got") > "$tmp/diff"; then
      echo "$name: $kind frames differ from ffmpeg's decoding:" >&2
      head -10 "$tmp/diff" >&2
      status=1
    fi
  done
  echo "$name: $(grep -c '^video ' "$tmp/$name.expected") video and $(grep -c '^audio ' "$tmp/$name.expected") audio frames compared"
done
exit $status
