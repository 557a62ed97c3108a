#!/usr/bin/env bash
# Checks of the installed library as an outside user meets it.
#   packaging_test.sh install PREFIX BUILD_DIR      cmake --install into a fresh PREFIX
#   packaging_test.sh pkgconfig PREFIX SOURCE WORK  C99 program via pkg-config
#   packaging_test.sh cmake PREFIX SOURCE WORK      CMake project of C alone via find_package
#   packaging_test.sh tools PREFIX                  the installed rmprobe and rmdecode
#   packaging_test.sh symbols LIBRARY HEADER        exported names = the sixteen
# Exits 77 (ctest: skipped) when a tool it needs is missing.
set -euo pipefail
mode="$1"
shift

need() {
  command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }
}

# Fails when a program needs the shared library: it was to link the archive.
not_shared() {
  need readelf
  if readelf -d "$1" | grep -q 'NEEDED.*libzurealread'; then
    echo "$1 needs the shared library; it was to link libzurealread.a"
    exit 1
  fi
}

# The sixteen functions, from the header's declarations.
header_names() {
  grep -o 'ZUREALREAD_API [a-z0-9_]* *zuRealRead[A-Za-z]*' "$1" | awk '{print $NF}' | sort
}

case "$mode" in
  install)
    prefix="$1" build="$2"
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in include/zurealread.h; do
      [ -f "$prefix/$f" ] || { echo "missing $f"; exit 1; }
    done
    ls "$prefix"/lib*/libzurealread.so* "$prefix"/lib*/libzurealread.a >/dev/null
    ls "$prefix"/lib*/pkgconfig/zurealread.pc "$prefix"/lib*/pkgconfig/zurealread-static.pc \
      "$prefix"/lib*/cmake/zurealread/zurealreadConfig.cmake "$prefix"/share/zurealread/sample.rm >/dev/null
    echo "installed into $prefix"
    ;;
  pkgconfig)
    prefix="$1" source="$2" work="$3"
    need pkg-config
    need cc
    rm -rf "$work" && mkdir -p "$work"
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH="$(dirname "$(ls "$prefix"/lib*/pkgconfig/zurealread.pc | head -n1)")"
    flags="$(pkg-config --cflags --libs zurealread)"
    echo "pkg-config: $flags"
    # shellcheck disable=SC2086
    cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/consumer.c" $flags -o "$work/consumer"
    libdir="$(pkg-config --variable=libdir zurealread)"
    LD_LIBRARY_PATH="$libdir" "$work/consumer"
    # zurealread.pc lists what a static link needs beyond the library.
    private="$(pkg-config --static --libs zurealread)"
    for lib in -lpthread -lstdc++; do
      case " $private " in *" $lib "*) ;; *) echo "pkg-config --static lacks $lib: $private"; exit 1 ;; esac
    done
    # The same program against the static library, as its own package
    # names it: the archive, then the C++ runtime and threads.
    static="$(pkg-config --cflags --libs zurealread-static)"
    echo "pkg-config zurealread-static: $static"
    # shellcheck disable=SC2086
    cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/consumer.c" $static -o "$work/consumer_static"
    not_shared "$work/consumer_static"
    env -u LD_LIBRARY_PATH "$work/consumer_static"
    ;;
  cmake)
    prefix="$1" source="$2" work="$3"
    rm -rf "$work"
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$source" -B "$work" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work" >/dev/null
    "$work/consumer_shared"
    not_shared "$work/consumer_static"
    "$work/consumer_static"
    ;;
  tools)
    prefix="$1"
    # Without a FILE the installed rmprobe opens the sample installed with
    # it, found from its own place: nothing of the build or source tree.
    file="$("$prefix/bin/rmprobe" info --json | sed -n 's/.*"file":"\([^"]*\)".*/\1/p')"
    expected="$(cd "$prefix/share/zurealread" && pwd -P)/sample.rm"
    [ "$file" = "$expected" ] || { echo "installed rmprobe opens '$file', not '$expected'"; exit 1; }
    "$prefix/bin/rmprobe" samples --summary >/dev/null
    "$prefix/bin/rmprobe" --version
    # check calls the installed sample intact and a copy cut in half
    # damaged (exit 3); samples reads that copy to the cut, warns in one
    # line and exits 0.
    "$prefix/bin/rmprobe" check "$expected" | grep -q "^$expected: intact;" ||
      { echo "installed rmprobe check does not call the sample intact"; exit 1; }
    cut="$(mktemp)"
    trap 'rm -f "$cut"' EXIT
    head -c "$(($(wc -c < "$expected") / 2))" "$expected" > "$cut"
    rc=0
    "$prefix/bin/rmprobe" check "$cut" >/dev/null || rc=$?
    [ "$rc" = 3 ] || { echo "installed rmprobe check exits $rc on a cut file, not 3"; exit 1; }
    warning="$("$prefix/bin/rmprobe" samples "$cut" --summary 2>&1 >/dev/null)"
    [ "$(printf '%s\n' "$warning" | grep -c 'warning: the file ends inside')" = 1 ] ||
      { echo "installed rmprobe samples on a cut file said: $warning"; exit 1; }
    if [ -e "$prefix/bin/rmdecode" ]; then
      "$prefix/bin/rmdecode" --version
      "$prefix/bin/rmdecode" "$expected" --md5 /dev/null
    else
      echo "rmdecode was not built (no libavcodec): not installed"
    fi
    ;;
  symbols)
    library="$1" header="$2"
    case "$library" in
      *.dll)  # a PE DLL: the names of its export table
        need objdump
        exported="$(objdump -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          awk '/^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' | sort)"
        ;;
      *)
        need nm
        exported="$(nm -D --defined-only "$library" | awk 'NF >= 3 {print $3}' | sort)"
        ;;
    esac
    declared="$(header_names "$header")"
    if [ "$(echo "$declared" | wc -l)" != 16 ]; then
      echo "the header declares $(echo "$declared" | wc -l) functions, not 16:"
      echo "$declared"
      exit 1
    fi
    if [ "$exported" != "$declared" ]; then
      echo "exported names differ from the sixteen declared:"
      diff <(echo "$declared") <(echo "$exported") || true
      exit 1
    fi
    echo "exported: exactly the sixteen zuRealRead* functions"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
