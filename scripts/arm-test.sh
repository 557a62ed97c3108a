#!/usr/bin/env bash
# Cross-builds the library, rmprobe (when present) and the whole test suite
# for 32-bit ARM Linux (arm-linux-gnueabihf, the word size of the library's
# native device) and runs the tests under qemu-arm. The layout checks of the
# caller records are compiled for real here, so a build that succeeds has
# them holding.
#   scripts/arm-test.sh            build directory: build-arm
# Installs the Debian packages it needs when run as root. ZUREALREAD_WERROR
# (default ON) is passed on as in scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
triple=arm-linux-gnueabihf

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v "$triple-g++" >/dev/null || need+=("g++-$triple")
command -v qemu-arm >/dev/null || command -v qemu-arm-static >/dev/null || need+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# shellcheck source=scripts/lib/install-missing.sh
. scripts/lib/install-missing.sh
install_missing ${need[@]+"${need[@]}"}

dir="${ZUREALREAD_ARM_BUILD_DIR:-build-arm}"
werror="${ZUREALREAD_WERROR:-ON}"
start=$SECONDS
cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUREALREAD_WERROR="$werror" \
  -DZUREALREAD_GTEST_SOURCE=/usr/src/googletest >/dev/null
ninja -C "$dir"
built=$SECONDS
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
echo "arm: built in $((built - start)) s, tested in $((SECONDS - built)) s on $(nproc) cores"
