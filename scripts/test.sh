#!/usr/bin/env bash
# Configures, builds and runs the test suite (unit tests, regression
# replays, and in the release build the packaging checks: install, a C99
# program via pkg-config, a CMake project via find_package, the exported
# names).
#   scripts/test.sh [release|asan|tsan]   (default: release)
# Build directory: build-<kind>. ZUREALREAD_WERROR (default ON) turns
# warnings into errors; ZUREALREAD_JOBS limits the build jobs. Installs the
# Debian build packages it needs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# shellcheck source=scripts/lib/install-missing.sh
. scripts/lib/install-missing.sh
install_missing ${need[@]+"${need[@]}"}

case "$kind" in
  release) type=RelWithDebInfo ;;
  asan) type=Asan ;;
  tsan) type=Tsan ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
dir="build-$kind"
werror="${ZUREALREAD_WERROR:-ON}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZUREALREAD_WERROR="$werror" >/dev/null
ninja -C "$dir" ${ZUREALREAD_JOBS:+-j "$ZUREALREAD_JOBS"}
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
