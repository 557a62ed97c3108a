#!/usr/bin/env bash
# Decodes each bundled sample through the library and compares every decoded
# picture and audio frame with what ffmpeg decoded from the same file
# (expected/<sample>.md5, made by derive-decoded.sh; no ffmpeg needed here).
set -euo pipefail
rmdecode="$1"
samples="$2"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
status=0
for expected in "$here"/expected/*.md5; do
  name="$(basename "$expected" .md5)"
  "$rmdecode" "$samples/$name.rm" --md5 "$tmp/$name.md5"
  # Each stream's frames in order; the interleaving of the two streams is
  # the puller's choice, not part of the comparison.
  for kind in video audio; do
    if ! diff <(grep "^$kind " "$expected") <(grep "^$kind " "$tmp/$name.md5") > "$tmp/diff"; then
      echo "$name: $kind frames differ from ffmpeg's decoding:" >&2
      head -20 "$tmp/diff" >&2
      status=1
    fi
  done
  echo "$name: $(grep -c '^video ' "$expected" || true) video and $(grep -c '^audio ' "$expected" || true) audio frames compared"
done
exit $status
