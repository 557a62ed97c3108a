#!/usr/bin/env bash
# First-picture and seek latency over HTTP, with the requests each takes,
# for zurmdemux and the stock demuxer in turn, from a local server
# (tests/gst/http_server.py) throttled to RATE bytes/s (2 MB/s).
#   scripts/http-latency.sh BUILD_DIR FILE [RATE [RUNS [SEEK_SECONDS...]]]
# BUILD_DIR holds the plugin (gst/) and gst_latency_probe (tests/gst/).
# NO_RANGE=1 serves without range support; DOWNLOAD=1 plays with
# uridecodebin's download buffer (playbin's download flag). Seeks default to 20 %, 50 %
# and 80 % of a one-hour file.
set -euo pipefail
build="$(cd "$1" && pwd)" file="$2" rate="${3:-2000000}" runs="${4:-3}"
shift $(($# < 4 ? $# : 4))
seeks=("$@")
[ ${#seeks[@]} -gt 0 ] || seeks=(720 1800 2880)
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
server_pid=
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir "$tmp/files"
ln -s "$(realpath "$file")" "$tmp/files/file.rm"
python3 "$root/tests/gst/http_server.py" "$tmp/files" --rate "$rate" ${NO_RANGE:+--no-range} \
  --port-file "$tmp/port" --log "$tmp/log" --lifetime 3600 > /dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
uri="http://127.0.0.1:$(cat "$tmp/port")/file.rm"
export GST_PLUGIN_PATH="$build/gst" GST_REGISTRY="$tmp/registry.bin"
echo "server: $rate bytes/s, ranges ${NO_RANGE:+not }served; file $(stat -c %s "$file") bytes${DOWNLOAD:+; download buffer}"
for demuxer in zurmdemux rmdemux; do
  other=$([ $demuxer = zurmdemux ] && echo rmdemux || echo zurmdemux)
  for run in $(seq "$runs"); do
    echo "== $demuxer, run $run"
    GST_PLUGIN_FEATURE_RANK="$other:NONE" "$build/tests/gst/gst_latency_probe" ${DOWNLOAD:+--download} \
      "$uri" "$tmp/log" "${seeks[@]}" || true
  done
done
