#!/usr/bin/env bash
# Cross-builds zurealread.dll, the static library, rmprobe.exe (when present)
# and the whole test suite for 64-bit Windows with Debian's mingw-w64, checks
# that the DLL exports exactly the sixteen functions of the public header by
# name, and runs the tests under wine.
#   scripts/windows-test.sh        build directory: build-windows
# Installs the Debian packages it needs when run as root (wine is large: the
# first install takes a few minutes). Wine's state lives in the build
# directory (build-windows/wineprefix), never in the user's home.
set -euo pipefail
cd "$(dirname "$0")/.."
triple=x86_64-w64-mingw32

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v "$triple-g++-posix" >/dev/null || command -v "$triple-g++" >/dev/null || need+=(mingw-w64)
command -v wine >/dev/null || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# shellcheck source=scripts/lib/install-missing.sh
. scripts/lib/install-missing.sh
install_missing ${need[@]+"${need[@]}"}

dir="${ZUREALREAD_WINDOWS_BUILD_DIR:-build-windows}"
werror="${ZUREALREAD_WERROR:-ON}"
mkdir -p "$dir"
export WINEPREFIX="$(cd "$dir" && pwd)/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or HTML engine prompts
start=$SECONDS

# A new prefix takes some seconds to set up; do it once, quietly, and keep
# one wine server for the prefix running while the build and the tests start
# their many short programs.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; exit 1; }
fi
wineserver -p || true  # 2: a server for this prefix is up already
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first program on a new server starts wine's own services; when ctest
# -j15 started the first programs side by side, one of them hung in every
# such run, so one program runs alone first.
wine cmd /c exit

cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUREALREAD_WERROR="$werror" \
  -DZUREALREAD_GTEST_SOURCE=/usr/src/googletest >/dev/null
ninja -C "$dir"
built=$SECONDS

# Exports: exactly the functions the public header declares, by name.
dll="$dir/zurealread.dll"
declared=$(grep -oE '^ZUREALREAD_API [a-z0-9_]+ (zuRealRead[A-Za-z]+)\(' include/zurealread.h |
  grep -oE 'zuRealRead[A-Za-z]+' | sort)
exported=$("$triple-objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\] ' |
  sed -E 's/^[[:space:]]*\[ *[0-9]+\] //' | sort)
if [ "$declared" != "$exported" ] || [ "$(echo "$exported" | wc -l)" -ne 16 ]; then
  echo "zurealread.dll exports differ from the header's sixteen functions:" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
# The compiler's runtime is linked in: the DLL needs only system DLLs.
if "$triple-objdump" -p "$dll" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  echo "zurealread.dll depends on the compiler's runtime DLLs" >&2
  exit 1
fi
echo "zurealread.dll exports the $(echo "$exported" | wc -l) functions of zurealread.h and nothing else"

# A C program meets the library as a Windows player would: through the
# DLL's import library (the header's dllimport path; the loader finds
# zurealread.dll beside the program and runs its entry point) and through
# the static library.
consumer=tests/packaging/consumer/consumer.c
if [ -f "$consumer" ]; then
  gcc="$triple-gcc-posix" gxx="$triple-g++-posix"
  command -v "$gcc" >/dev/null || gcc="$triple-gcc" gxx="$triple-g++"
  cflags=(-std=c99 -Wall -Wextra -Werror -pedantic -Iinclude)
  "$gcc" "${cflags[@]}" "$consumer" "$dir/libzurealread.dll.a" -o "$dir/consumer_dll.exe"
  "$triple-objdump" -p "$dir/consumer_dll.exe" | grep 'DLL Name: zurealread.dll' >/dev/null ||
    { echo "consumer_dll.exe does not import zurealread.dll" >&2; exit 1; }
  wine "$dir/consumer_dll.exe"
  "$gcc" "${cflags[@]}" -DZUREALREAD_STATIC -c "$consumer" -o "$dir/consumer_static.o"
  "$gxx" -static "$dir/consumer_static.o" "$dir/libzurealread.a" -o "$dir/consumer_static.exe"
  wine "$dir/consumer_static.exe"
  echo "a C99 program runs under wine against zurealread.dll and against the static library"
fi

rmprobe=$(find "$dir" -name rmprobe.exe -type f | head -n 1)
if [ -n "$rmprobe" ]; then
  wine "$rmprobe" --help >/dev/null
  echo "rmprobe.exe --help runs under wine"
fi

ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
echo "windows: built in $((built - start)) s, tested in $((SECONDS - built)) s on $(nproc) cores"
