#!/usr/bin/env bash
# Regenerates the bundled RealMedia samples with Debian's ffmpeg.
#   samples/make-samples.sh            (writes samples/sample.rm and samples/ra144.rm)
#
# sample.rm: 10 s of RealVideo 2.0 (320x240, 25 fps, a key frame every 2 s)
#   with AC-3 audio (44.1 kHz stereo, 64 kb/s). The muxer stores AC-3 under
#   the FourCC "dnet", with the bytes of every 16-bit word swapped.
# ra144.rm: 4 s of RealVideo 1.0 (176x144, 15 fps) with RealAudio 14.4
#   (8 kHz mono). The muxer stamps every audio packet with timestamp 0, as
#   many files in the wild do, so a reader must space them out itself.
#
# Both are written bit-exact (no encoder version strings), so the same ffmpeg
# always writes the same bytes. The .rm files are committed; rerun this only
# to change them, then rerun samples/derive-expected.sh.
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v ffmpeg >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ffmpeg
  else
    echo "ffmpeg is missing (apt-get install ffmpeg)" >&2
    exit 1
  fi
fi

exact=(-fflags +bitexact -flags +bitexact)

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
  -c:v rv20 -b:v 250k -g 50 \
  -c:a ac3 -b:a 64k -ac 2 \
  "${exact[@]}" -f rm sample.rm

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=176x144:rate=15:duration=4 \
  -f lavfi -i sine=frequency=660:sample_rate=8000:duration=4 \
  -c:v rv10 -b:v 100k \
  -c:a real_144 -ac 1 -ar 8000 \
  "${exact[@]}" -f rm ra144.rm

ls -l sample.rm ra144.rm
