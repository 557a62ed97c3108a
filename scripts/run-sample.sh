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
# shellcheck source=scripts/lib/install-missing.sh
. scripts/lib/install-missing.sh
install_missing ${need[@]+"${need[@]}"}

dir=build-sample
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUREALREAD_TESTS=OFF >/dev/null
ninja -C "$dir" rmprobe >/dev/null
file="${1:-samples/sample.rm}"
"$dir/tools/rmprobe/rmprobe" info "$file"
"$dir/tools/rmprobe/rmprobe" samples "$file" --summary
