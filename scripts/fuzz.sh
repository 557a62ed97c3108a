#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each of them for the given time, all
# at once, from the seed corpus (the test writer's files and the bundled
# samples) and the dictionary. Any crash, leak, timeout or out-of-memory
# input is copied into tests/regressions/<target>/, and the script fails.
#   scripts/fuzz.sh [seconds] [target...]   (default: 60 s, every target)
# Environment: ZUREALREAD_FUZZ_DIR (build directory, default build-fuzz),
# ZUREALREAD_FUZZ_FLAGS (more libFuzzer flags).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(headers scan preview probe faults)

need=()
command -v clang++ >/dev/null || need+=(clang)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-dev)
# shellcheck source=scripts/lib/install-missing.sh
. scripts/lib/install-missing.sh
install_missing ${need[@]+"${need[@]}"}

dir="${ZUREALREAD_FUZZ_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZUREALREAD_FUZZ=ON -DZUREALREAD_TESTS=OFF -DZUREALREAD_TOOLS=OFF >/dev/null
ninja -C "$dir" fuzzers

seeds="$dir/seeds"
rm -rf "$seeds"
"$dir/fuzz/zurealread_make_seeds" "$seeds"
if compgen -G "samples/*.rm" >/dev/null; then cp samples/*.rm "$seeds/container/"; fi
if compgen -G "tests/regressions/files/*.rm" >/dev/null; then
  cp tests/regressions/files/*.rm "$seeds/container/"
fi

# Inputs stay small: the header and packet paths are all reached within
# 64 KB, and a small input keeps every execution fast. An input that
# allocates more than 128 MB, or runs 60 s, is a finding.
flags=(-max_len=65536 -timeout=60 -malloc_limit_mb=128 -rss_limit_mb=2048
       -print_final_stats=1 -dict=fuzz/rm.dict)
# shellcheck disable=SC2206
flags+=(${ZUREALREAD_FUZZ_FLAGS:-})

pids=()
for t in "${targets[@]}"; do
  corpus="$dir/corpus/$t"
  artifacts="$dir/artifacts/$t"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  seed="$seeds/container"
  [ "$t" = probe ] && seed="$seeds/probe"
  [ "$t" = faults ] && seed="$seeds/faults"
  regressions=()
  if compgen -G "tests/regressions/$t/*" >/dev/null; then regressions=("tests/regressions/$t"); fi
  "$dir/fuzz/zurealread_fuzz_$t" "${flags[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$artifacts/" "$corpus" "$seed" "${regressions[@]}" \
    >"$dir/fuzz-$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then result=ok; else result=FINDING; status=1; fi
  stats=$(grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
    "$dir/fuzz-$t.log" | tr '\n' ' ' || true)
  cov=$(grep -E '#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$dir/fuzz-$t.log" | tail -1 |
    grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' || true)
  echo "fuzz $t: $result; $cov; $stats"
  for f in "$dir/artifacts/$t"/*; do
    [ -e "$f" ] || continue
    case "$(basename "$f")" in
      slow-unit-*)
        # A slow input is no failure by itself (a loaded machine makes
        # them); a timeout (-timeout above) is.
        echo "  slow input kept in $f" ;;
      *)
        mkdir -p "tests/regressions/$t"
        cp "$f" "tests/regressions/$t/"
        echo "  finding saved: tests/regressions/$t/$(basename "$f") (log: $dir/fuzz-$t.log)" ;;
    esac
  done
  if [ "$result" != ok ]; then tail -40 "$dir/fuzz-$t.log"; fi
done
exit $status
