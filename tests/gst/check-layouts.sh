#!/usr/bin/env bash
# The audio layout table (tests/tracks/audio_layouts_test.cpp) through the
# element: writes the table's files with the test program, plays each
# through `filesrc ! zurmdemux ! decodebin` (the libav decoder for the
# codec) to 32-bit float PCM, and compares it byte for byte with ffmpeg's
# decoding of the same file to the same format. Skipped (77) without ffmpeg.
#   check-layouts.sh TESTS
set -euo pipefail
tests="$1"
if ! command -v ffmpeg >/dev/null || ! command -v gst-launch-1.0 >/dev/null; then
  echo "ffmpeg or gst-launch-1.0 not found: skipping the layout table's decoding"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ZUREALREAD_LAYOUT_FILES="$tmp" "$tests" --gtest_filter='AudioLayouts.DecoderLayout*' >/dev/null
# AC-3 through libav's decoder, the one ffmpeg decodes with (liba52's
# rounds otherwise); and no other demuxer of RealAudio files for decodebin
# to fall back on.
export GST_PLUGIN_FEATURE_RANK="${GST_PLUGIN_FEATURE_RANK:+$GST_PLUGIN_FEATURE_RANK,}a52dec:NONE,rademux:NONE"
# ffmpeg ignores an explicit pattern and misreads the codec data behind it.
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
  map=0:a
  [ -f "$tmp/$name.map" ] && map="$(cat "$tmp/$name.map")"
  ffmpeg -v quiet -i "$f" -map "$map" -f f32le - > "$tmp/$name.ffmpeg" || true
  # A file without the container goes through typefinding, which names it
  # application/x-pn-realaudio: decodebin must pick zurmdemux for it.
  demux="zurmdemux ! decodebin"
  [[ "$f" == *.ra ]] && demux="decodebin"
  gst-launch-1.0 -q filesrc location="$f" ! $demux ! audioconvert ! \
    audio/x-raw,format=F32LE,layout=interleaved ! filesink location="$tmp/$name.gst" \
    > "$tmp/$name.log" 2>&1 || true
  [ -e "$tmp/$name.gst" ] || : > "$tmp/$name.gst"
  if ! cmp -s "$tmp/$name.ffmpeg" "$tmp/$name.gst"; then
    echo "$name: zurmdemux's PCM ($(wc -c < "$tmp/$name.gst") bytes) differs from ffmpeg's ($(wc -c < "$tmp/$name.ffmpeg") bytes)" >&2
    tail -3 "$tmp/$name.log" >&2
    status=1
    continue
  fi
  n=$(wc -c < "$tmp/$name.gst")
  [ "$n" -gt 0 ] && decoded=$((decoded + 1))
  echo "$name: $n bytes of PCM as ffmpeg decodes them"
done
if [ "$decoded" -lt 12 ]; then
  echo "only $decoded files decoded to any audio" >&2
  status=1
fi
exit $status
