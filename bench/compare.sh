#!/usr/bin/env bash
# Measures zurealread against the demuxers a player would otherwise use, on
# the same files in the same run, and writes bench/results.md.
#
#   bench/compare.sh [--quick]
#
# --quick uses a ten-minute file instead of the hour (for trying the script).
# Installs what it needs (ffmpeg, hyperfine, GStreamer, MPlayer, GNU time)
# when run as root. Work files go to ${ZUREALREAD_BENCH_DIR:-/tmp/zurealread-bench}.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
long_seconds=3600
[ "${1:-}" = "--quick" ] && long_seconds=600
work="${ZUREALREAD_BENCH_DIR:-/tmp/zurealread-bench}"
mkdir -p "$work"

need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v gst-launch-1.0 >/dev/null || need+=(gstreamer1.0-tools gstreamer1.0-plugins-ugly)
command -v mplayer >/dev/null || need+=(mplayer)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "compare.sh: missing ${need[*]} (run as root to install)" >&2
    exit 1
  fi
fi

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZUREALREAD_TESTS=OFF -DZUREALREAD_EXAMPLES=OFF >/dev/null
ninja -C "$root/build-bench" rmprobe >/dev/null
rmprobe="$(find "$root/build-bench" -name rmprobe -type f -perm -u+x | head -1)"

# RealVideo 2.0 320x240 at 25 fps, 300 kbit/s, a key frame every 2 s, and
# AC-3 stereo at 96 kbit/s.
make_file() {  # seconds, output
  [ -s "$2" ] && return 0
  echo "generating $2 ($1 s)..." >&2
  ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$1" \
    -c:v rv20 -b:v 300k -g 50 -c:a ac3 -ac 2 -b:a 96k -f rm "$2.part"
  mv "$2.part" "$2"
}
long="$work/long-$long_seconds.rm"
short="$work/short-60.rm"
make_file "$long_seconds" "$long"
make_file 60 "$short"
# The same file without its INDX chunk: cut at the end of the DATA chunk.
noindex="$work/long-$long_seconds-noindex.rm"
python3 "$root/bench/strip_index.py" "$long" "$noindex"

runs="${ZUREALREAD_BENCH_RUNS:-5}"
json="$work/json"
mkdir -p "$json"
hf() {  # name, command...
  local name="$1"
  shift
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$json/$name.json" "$@" >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs "$runs" --export-json "$json/$name.json" "$@" >/dev/null
}
peak_kb() {  # command... -> max resident set in kB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

echo "full demux..." >&2
hf demux_ours "$rmprobe samples $long --summary --io stdio"
hf demux_ours_mmap "$rmprobe samples $long --summary --io mmap"
hf demux_ffmpeg "ffmpeg -v error -i $long -map 0 -c copy -f null -"
hf demux_gst "gst-launch-1.0 -q filesrc location=$long ! rmdemux name=d d. ! queue ! fakesink d. ! queue ! fakesink"
hf demux_mplayer "mplayer -really-quiet -benchmark -vc null -vo null -nosound $long"
hf demux_cat "sh -c 'cat $long > /dev/null'"
hf demux_ours_short "$rmprobe samples $short --summary --io stdio"

echo "open..." >&2
hf open_ours_short "$rmprobe info $short"
hf open_ours_long "$rmprobe info $long"
hf open_ffprobe_short "ffprobe -v error -show_format $short"
hf open_ffprobe_long "ffprobe -v error -show_format $long"

echo "seek..." >&2
times="$(python3 -c "import random; r=random.Random(7); print(' '.join(str(r.randrange(0, ${long_seconds}000)) for _ in range(100)))")"
hf seek_index "$rmprobe seek $long $times"
hf seek_noindex "$rmprobe seek $noindex $times"
callbacks_index="$("$rmprobe" seek "$long" 1800000 --count-callbacks 2>&1 | awk '/callbacks/ { print; exit }' || true)"
callbacks_noindex="$("$rmprobe" seek "$noindex" 1800000 --count-callbacks 2>&1 | awk '/callbacks/ { print; exit }' || true)"

echo "peak memory..." >&2
mem_ours_long="$(peak_kb "$rmprobe" samples "$long" --summary --io stdio)"
mem_ours_short="$(peak_kb "$rmprobe" samples "$short" --summary --io stdio)"
mem_ffmpeg="$(peak_kb ffmpeg -v error -i "$long" -map 0 -c copy -f null -)"
mem_gst="$(peak_kb gst-launch-1.0 -q filesrc location="$long" ! rmdemux name=d d. ! queue ! fakesink d. ! queue ! fakesink)"
mem_mplayer="$(peak_kb mplayer -really-quiet -benchmark -vc null -vo null -nosound "$long")"

python3 "$root/bench/results_table.py" "$json" "$root/bench/results.md" \
  --cores "$(nproc)" --long-seconds "$long_seconds" --file-bytes "$(stat -c %s "$long")" \
  --mem "ours (stdio, long)=$mem_ours_long" --mem "ours (stdio, 60 s)=$mem_ours_short" \
  --mem "ffmpeg -c copy=$mem_ffmpeg" --mem "GStreamer rmdemux=$mem_gst" --mem "MPlayer (video)=$mem_mplayer" \
  --note "callbacks for one seek with index: ${callbacks_index:-n/a}" \
  --note "callbacks for one seek without index: ${callbacks_noindex:-n/a}" \
  --summary "$("$rmprobe" samples "$long" --summary --io stdio 2>&1 | tail -1)"
cat "$root/bench/results.md"
