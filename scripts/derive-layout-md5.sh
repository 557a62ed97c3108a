#!/usr/bin/env bash
# Prints, for every file of the audio layout table (tests/tracks/
# audio_layouts_test.cpp), the MD5 of the bytes ffmpeg's demuxer hands its
# decoders, "NAME MD5" a line ("NAME refused" where it opens no audio): the
# values the table keeps.
#   scripts/derive-layout-md5.sh [BUILD_DIR]   (default: build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-release}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ZUREALREAD_LAYOUT_FILES="$tmp" "$build/tests/zurealread_tests" \
  --gtest_filter='AudioLayouts.*' >/dev/null || true
for f in "$tmp"/*.rm "$tmp"/*.ra; do
  [ -e "$f" ] || continue
  name="$(basename "$f")"
  name="${name%.*}"
  # A file with several audio streams names the one the library reads.
  map=0:a
  [ -f "$tmp/$name.map" ] && map="$(cat "$tmp/$name.map")"
  if bytes="$(ffmpeg -v quiet -i "$f" -map "$map" -c copy -f data - | md5sum)" && [ "${bytes%% *}" != d41d8cd98f00b204e9800998ecf8427e ]; then
    echo "$name ${bytes%% *}"
  else
    echo "$name refused"
  fi
done
