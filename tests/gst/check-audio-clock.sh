#!/usr/bin/env bash
# An audio-only RealAudio 14.4 file as ffmpeg writes it (every packet
# stamped 0, no duration in the header), played through zurmdemux: its
# buffers must count 20 ms frames from 0 and its duration be known
# (gst_audio_clock). Skipped (77) without ffmpeg.
#   check-audio-clock.sh AUDIO_CLOCK
set -euo pipefail
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg not found: skipping"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=12:sample_rate=8000" -c:a real_144 -ac 1 \
  -f rm "$tmp/ra144-audio-only.rm"
"$1" "$tmp/ra144-audio-only.rm" 20
