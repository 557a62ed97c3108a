#!/usr/bin/env bash
# The audio layout table (tests/tracks/audio_layouts_test.cpp): writes its
# files through the test program, decodes each with rmdecode (the decoders'
# layout, one packet per unit) and with ffmpeg, and compares every decoded
# audio frame (float or 16-bit, as the decoder gives it: no conversion, so
# no dither). Skipped (77) where ffmpeg is absent.
#   check-layouts.sh RMDECODE TESTS
set -euo pipefail
rmdecode="$1"
tests="$2"
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "ffmpeg not found: skipping the layout table's decoding"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ZUREALREAD_LAYOUT_FILES="$tmp" "$tests" --gtest_filter='AudioLayouts.DecoderLayout*' >/dev/null
# Rows ffmpeg cannot decode the way a player must, by design of the row:
# an explicit pattern (it ignores the pattern and misreads the codec data
# behind it). Noise is no ATRAC3, AAC packets that keep their unit
# tables are no AAC, and cook without the codec data a file without the
# container cannot hold opens in no decoder: those decode to nothing on
# both sides, compared all the same.
skip="cook-v5-explicit-pattern"
status=0
decoded=0
for f in "$tmp"/*.rm "$tmp"/*.ra; do
  [ -e "$f" ] || continue
  name="$(basename "$f")"
  name="${name%.*}"
  if [[ " $skip " == *" $name "* ]]; then
    echo "$name: not compared (ffmpeg misreads this header)"
    continue
  fi
  # A file in which ffmpeg opens several audio streams names the one the
  # library reads (NAME.map, an ffmpeg -map).
  map=0:a:0
  [ -f "$tmp/$name.map" ] && map="$(cat "$tmp/$name.map")"
  "$here/derive-decoded.sh" "$f" "${map#0:}" 2>/dev/null | grep '^audio ' > "$tmp/$name.expected" || true
  "$rmdecode" "$f" --md5 "$tmp/$name.md5" 2>"$tmp/$name.err" || true
  grep -s '^audio ' "$tmp/$name.md5" > "$tmp/$name.got" || true
  if ! diff "$tmp/$name.expected" "$tmp/$name.got" > "$tmp/diff"; then
    echo "$name: audio frames differ from ffmpeg's decoding:" >&2
    head -5 "$tmp/diff" >&2
    tail -2 "$tmp/$name.err" >&2
    status=1
    continue
  fi
  n=$(wc -l < "$tmp/$name.got")
  [ "$n" -gt 0 ] && decoded=$((decoded + 1))
  echo "$name: $n audio frames as ffmpeg decodes them"
done
# Most rows must decode to something, or the comparison proves little.
if [ "$decoded" -lt 12 ]; then
  echo "only $decoded files decoded to any audio" >&2
  status=1
fi
exit $status
