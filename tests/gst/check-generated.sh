#!/usr/bin/env bash
# Generates RealMedia files with ffmpeg: RealVideo 1.0 and 2.0 with AC-3 or
# RealAudio 14.4, an audio-only file of each audio codec, one with large
# frames, and one with 14.4 audio longer than the five minutes the library
# queues ahead of the caller; plays each through uridecodebin with only zurmdemux to choose,
# and compares every picture with ffmpeg's decoding of the same file and
# the decoded audio's length with ffmpeg's. Skipped (77) without ffmpeg.
#   check-generated.sh PROBE
set -euo pipefail
probe="$1"
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "ffmpeg not found: skipping the generated-file comparison"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
gen() {  # name, size, audio rate, then the codec arguments; seconds in $seconds
  local name="$1" size="$2" rate="$3" s="${seconds:-3}"
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc=duration=$s:size=$size:rate=25" \
    -f lavfi -i "sine=frequency=440:duration=$s:sample_rate=$rate" "$@" -f rm "$tmp/$name.rm"
}
gen rv10-ac3 176x144 44100 -c:v rv10 -b:v 200k -g 25 -c:a ac3 -ac 2 -b:a 96k
gen rv10-ra144 176x144 8000 -c:v rv10 -b:v 200k -g 25 -c:a real_144 -ac 1
gen rv20-ac3 320x240 48000 -c:v rv20 -b:v 400k -g 50 -c:a ac3 -ac 1 -b:a 64k
gen rv20-ra144 320x240 8000 -c:v rv20 -b:v 400k -g 50 -c:a real_144 -ac 1
gen audio-only-ra144 176x144 8000 -vn -c:a real_144 -ac 1
gen audio-only-ac3 176x144 48000 -vn -c:a ac3 -ac 2 -b:a 128k
# Large frames: every frame a key frame at a high rate, so frames span
# many packets.
gen rv20-large-frames 704x576 48000 -c:v rv20 -b:v 8M -g 1 -c:a ac3 -ac 2 -b:a 96k
# ffmpeg stamps every 14.4 packet 0, so by their times the audio packets all
# come first: a demuxer that waits for them while the video queue is full
# stalls once the file is longer than five minutes.
seconds=330 gen rv10-ra144-long 64x48 8000 -c:v rv10 -b:v 20k -g 25 -c:a real_144 -ac 1
status=0
for f in "$tmp"/*.rm; do
  name="$(basename "$f" .rm)"
  if ! "$probe" "file://$f" > "$tmp/$name.out"; then
    echo "$name: the pipeline did not end in EOS" >&2
    status=1
    continue
  fi
  grep -qx "demuxer zurmdemux" "$tmp/$name.out" || { echo "$name: not demuxed by zurmdemux" >&2; status=1; }
  : > "$tmp/$name.pictures"
  if [ -n "$(ffprobe -v error -select_streams v:0 -show_entries stream=index -of csv=p=0 "$f")" ]; then
    ffmpeg -v error -i "$f" -map 0:v:0 -c:v rawvideo -pix_fmt yuv420p -f framemd5 - |
      awk -F', *' '!/^#/ { print "video " $NF }' > "$tmp/$name.pictures"
  fi
  channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$f")
  bytes=$(ffmpeg -v error -i "$f" -map 0:a:0 -c:a pcm_s16le -f s16le - | wc -c)
  if ! diff "$tmp/$name.pictures" <(grep '^video ' "$tmp/$name.out") > "$tmp/diff"; then
    echo "$name: pictures differ from ffmpeg's decoding:" >&2
    head -10 "$tmp/diff" >&2
    status=1
  fi
  if [ "audio-samples $((bytes / 2 / channels))" != "$(grep '^audio-samples ' "$tmp/$name.out")" ]; then
    echo "$name: audio length $(grep '^audio-samples ' "$tmp/$name.out"), ffmpeg's $((bytes / 2 / channels))" >&2
    status=1
  fi
  echo "$name: $(wc -l < "$tmp/$name.pictures") pictures compared, $((bytes / 2 / channels)) audio samples"
done
exit $status
