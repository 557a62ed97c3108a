#!/usr/bin/env bash
# RealVideo 3 and 4 with B-frames (tests/e2e/bframe_times_test.cpp writes
# the files): rmdecode hands libavcodec each frame's decoding time (its
# stamp) and presentation time, and must get the pictures out as ffmpeg's
# own demuxer and decoder do: the same pictures, in the order they are
# shown, each with the same presentation time. The frames hold no picture
# data, so the decoders conceal them; their output order and times are what
# is compared. Skipped (77) where ffmpeg is absent.
#   check-bframes.sh RMDECODE TESTS
set -euo pipefail
rmdecode="$1"
tests="$2"
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not found: skipping the B-frame decoding"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ZUREALREAD_BFRAME_FILES="$tmp" "$tests" --gtest_filter='BFrameTimes.*' >/dev/null
status=0
for f in "$tmp"/*.rm; do
  name="$(basename "$f" .rm)"
  # Every picture the decoder gives out, with its time in ms (framemd5
  # counts in its stream's time base): "MS MD5", one a line.
  ffmpeg -v quiet -i "$f" -fps_mode passthrough -c:v rawvideo -pix_fmt yuv420p -f framemd5 - |
    awk -F', *' '/^#tb 0:/ { split($0, t, /[ \/]/); num = t[3]; den = t[4] }
                 !/^#/ { printf "%d %s\n", $3 * 1000 * num / den, $NF }' > "$tmp/$name.expected"
  if ! "$rmdecode" "$f" --md5 "$tmp/$name.md5" --times "$tmp/$name.times" 2>"$tmp/$name.err"; then
    echo "$name: rmdecode failed:" >&2
    cat "$tmp/$name.err" >&2
    status=1
    continue
  fi
  paste -d' ' <(awk '$1 == "video" { print $2 }' "$tmp/$name.times") \
    <(awk '$1 == "video" { print $2 }' "$tmp/$name.md5") > "$tmp/$name.got"
  if [ ! -s "$tmp/$name.expected" ] || ! diff "$tmp/$name.expected" "$tmp/$name.got" > "$tmp/diff"; then
    echo "$name: pictures or their times differ from ffmpeg's decoding:" >&2
    head -10 "$tmp/diff" >&2
    status=1
    continue
  fi
  echo "$name: $(wc -l < "$tmp/$name.got") pictures in display order: $(awk '{ printf "%s ", $1 }' "$tmp/$name.got")"
done
exit $status
