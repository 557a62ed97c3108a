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
command -v gst-launch-1.0 >/dev/null || need+=(gstreamer1.0-tools)
# The stock RealMedia demuxer is in the ugly set, which a machine that has
# the tools for our own element may still lack.
gst-inspect-1.0 rmdemux >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-ugly)
command -v mplayer >/dev/null || need+=(mplayer)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
# shellcheck source=scripts/lib/install-missing.sh
. "$root/scripts/lib/install-missing.sh"
install_missing ${need[@]+"${need[@]}"}

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZUREALREAD_TESTS=OFF -DZUREALREAD_EXAMPLES=OFF >/dev/null
ninja -C "$root/build-bench" rmprobe >/dev/null
rmprobe="$(find "$root/build-bench" -name rmprobe -type f -perm -u+x | head -1)"
# Our GStreamer element, beside the stock one in the same run (a registry
# of the run's own, so that the user's is left alone).
if ninja -C "$root/build-bench" gstzurealread >/dev/null 2>&1; then
  export GST_PLUGIN_PATH="$root/build-bench/gst"
  export GST_REGISTRY="$work/gst-registry.bin"
fi

# RealVideo 2.0 320x240 at 25 fps, 300 kbit/s, a key frame every 2 s, and
# AC-3 stereo at 96 kbit/s.
# ffmpeg's muxer writes no INDX chunk, so add_index.py makes the indexed
# copy that the runs use (a key frame entry every 2 s, an audio entry every
# second); strip_index.py then cuts it again for the runs without index.
make_file() {  # seconds, output
  [ -s "$2" ] && return 0
  echo "generating $2 ($1 s)..." >&2
  ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$1" \
    -c:v rv20 -b:v 300k -g 50 -c:a ac3 -ac 2 -b:a 96k -f rm "$2.part"
  mv "$2.part" "$2"
}
indexed() {  # source, output
  [ -s "$2" ] && [ "$2" -nt "$1" ] && return 0
  python3 "$root/bench/add_index.py" "$1" "$2.part"
  mv "$2.part" "$2"
}
make_file "$long_seconds" "$work/long-$long_seconds.rm"
make_file 60 "$work/short-60.rm"
long="$work/long-$long_seconds-index.rm"
short="$work/short-60-index.rm"
indexed "$work/long-$long_seconds.rm" "$long"
indexed "$work/short-60.rm" "$short"
# The same file without its INDX chunks: cut at the end of the DATA chunk.
noindex="$work/long-$long_seconds-noindex.rm"
python3 "$root/bench/strip_index.py" "$long" "$noindex"

runs="${ZUREALREAD_BENCH_RUNS:-5}"
json="$work/json"
mkdir -p "$json"
# A command that fails (or, for the seeks, takes longer than its timeout)
# leaves its row "n/a" instead of ending the script.
hf() {  # name, command...
  local name="$1"
  shift
  rm -f "$json/$name.json"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$json/$name.json" "$@" >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs "$runs" --export-json "$json/$name.json" "$@" >/dev/null ||
    { rm -f "$json/$name.json"; echo "compare.sh: $name failed" >&2; }
}
peak_kb() {  # command... -> max resident set in kB (empty when the command fails)
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk -F': ' '/Command exited with non-zero status|Command terminated by signal/ { failed = 1 }
                /Maximum resident set size/ { kb = $2 }
                END { if (!failed) print kb }' || true
}

echo "full demux..." >&2
hf demux_ours "$rmprobe samples $long --summary --io stdio"
hf demux_ours_mmap "$rmprobe samples $long --summary --io mmap"
hf demux_ffmpeg "ffmpeg -v error -i $long -map 0 -c copy -f null -"
hf demux_gst "gst-launch-1.0 -q filesrc location=$long ! rmdemux name=d d. ! queue ! fakesink d. ! queue ! fakesink"
hf demux_zurmdemux "gst-launch-1.0 -q filesrc location=$long ! zurmdemux name=d d. ! queue ! fakesink d. ! queue ! fakesink"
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
hf seek_index "timeout 120 $rmprobe seek $long $times"
hf seek_noindex "timeout 120 $rmprobe seek $noindex $times"
callbacks() {  # file -> every handle's callbacks for one seek to the middle, summed
  timeout 120 "$rmprobe" seek "$1" $((long_seconds * 500)) --count-callbacks 2>&1 |
    awk '/callbacks in that time/ { window = 1; next }
         window && /all [0-9]+ handles/ { sub(/^ */, ""); print "from the seek call to its first samples, " $0; exit }' ||
    true
}
callbacks_index="$(callbacks "$long")"
callbacks_noindex="$(callbacks "$noindex")"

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
