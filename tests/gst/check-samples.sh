#!/usr/bin/env bash
# Plays each bundled sample through uridecodebin (stock demuxer off, so
# zurmdemux is the only one decodebin can choose) and compares every decoded
# picture with the MD5s committed for rmdecode (ffmpeg's own decoding), and
# the decoded audio's length with ffmpeg's (expected/<sample>.audio).
#   check-samples.sh PROBE SAMPLES_DIR PICTURE_MD5_DIR AUDIO_DIR
set -euo pipefail
probe="$1" samples="$2" pictures="$3" audio="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
status=0
for expected in "$audio"/*.audio; do
  name="$(basename "$expected" .audio)"
  if ! "$probe" "file://$samples/$name.rm" > "$tmp/$name.out"; then
    echo "$name: the pipeline did not end in EOS" >&2
    status=1
    continue
  fi
  if ! grep -qx "demuxer zurmdemux" "$tmp/$name.out"; then
    echo "$name: decodebin chose $(grep '^demuxer' "$tmp/$name.out"), not zurmdemux" >&2
    status=1
  fi
  if ! diff <(grep '^video ' "$pictures/$name.md5") <(grep '^video ' "$tmp/$name.out") > "$tmp/diff"; then
    echo "$name: pictures differ from ffmpeg's decoding:" >&2
    head -20 "$tmp/diff" >&2
    status=1
  fi
  if ! diff "$expected" <(grep '^audio-samples ' "$tmp/$name.out") >&2; then
    echo "$name: decoded audio length differs from ffmpeg's" >&2
    status=1
  fi
  echo "$name: $(grep -c '^video ' "$tmp/$name.out") pictures compared, $(cut -d' ' -f2 "$expected") audio samples"
done
exit $status
