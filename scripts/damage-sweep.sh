#!/usr/bin/env bash
# Damage at every offset of a packet header, next to ffmpeg.
#   scripts/damage-sweep.sh RMPROBE [KEEP_DIR]
# RMPROBE is a built rmprobe (e.g. build-release/tools/rmprobe/rmprobe).
# Makes the 120 s file of damage-table.sh (RealVideo 2.0 and AC-3, with
# Debian's ffmpeg), makes about 450 damaged copies of it (see
# scripts/damage_sweep.py), reads each with ffmpeg and rmprobe, and prints
# a Markdown summary and the cases that miss the acceptance. The files go
# to a temporary directory, removed at the end, or to KEEP_DIR.
# ZUREALREAD_SWEEP_JOBS (default 4) reads that many copies at once.
# A measurement, not a test: it prints and exits 0 whatever the figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 RMPROBE [KEEP_DIR]" >&2
  exit 2
fi
rmprobe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v python3 >/dev/null || need+=(python3)
# shellcheck source=scripts/lib/install-missing.sh
. "$here/lib/install-missing.sh"
install_missing ${need[@]+"${need[@]}"}

if [ $# -ge 2 ]; then
  dir="$2"
  mkdir -p "$dir"
else
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
fi

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=320x240:rate=25:duration=120 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=120 \
  -c:v rv20 -b:v 250k -g 50 \
  -c:a ac3 -b:a 64k -ac 2 \
  -fflags +bitexact -flags +bitexact -f rm "$dir/intact.rm"

python3 "$here/damage_sweep.py" --rmprobe "$rmprobe" --dir "$dir" --jobs "${ZUREALREAD_SWEEP_JOBS:-4}" \
  "$dir/intact.rm"
