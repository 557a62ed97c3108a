#!/usr/bin/env bash
# Writes a six-picture contact sheet and a single thumbnail of the bundled
# sample and checks that both are PNG pictures of the expected size.
set -euo pipefail
rmdecode="$1"
sample="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$rmdecode" "$sample" --sheet 6 -o "$tmp/sheet.png" --width 160
"$rmdecode" "$sample" --thumbnail 5000 -o "$tmp/thumb.png" --width 160
size() {  # width and height from the PNG header
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'
}
for f in sheet thumb; do
  [ "$(head -c 8 "$tmp/$f.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "$f.png is not a PNG" >&2; exit 1; }
done
thumb="$(size "$tmp/thumb.png")"
sheet="$(size "$tmp/sheet.png")"
echo "thumbnail $thumb, sheet $sheet"
[ "${thumb%x*}" = 160 ] || { echo "thumbnail is not 160 pixels wide" >&2; exit 1; }
# Three columns of 160 with four gaps of 4 pixels.
[ "${sheet%x*}" = 496 ] || { echo "sheet is not three thumbnails wide" >&2; exit 1; }
