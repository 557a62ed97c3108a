#!/usr/bin/env bash
# Builds rmprobe and runs it on the bundled sample: the file and track
# parameters, then every sample pulled through the library (summary only).
#   scripts/run-sample.sh [FILE]      (default: samples/sample.rm)
# Installs the Debian build packages it needs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "missing packages: ${need[*]} (run as root to install them)" >&2
    exit 1
  fi
fi

dir=build-sample
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUREALREAD_TESTS=OFF >/dev/null
ninja -C "$dir" rmprobe >/dev/null
file="${1:-samples/sample.rm}"
"$dir/tools/rmprobe/rmprobe" info "$file"
"$dir/tools/rmprobe/rmprobe" samples "$file" --summary
