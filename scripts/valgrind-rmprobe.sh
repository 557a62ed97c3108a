#!/usr/bin/env bash
# Runs rmprobe under valgrind's memcheck over a bundled sample: info (headers
# only and full open), every sample by index, by time and in preview, and a
# seek. Any memory error or leak fails it (exit 1), and so does a run that
# rmprobe itself fails.
#   scripts/valgrind-rmprobe.sh RMPROBE SAMPLE
# Exits 77 (ctest: skipped) when valgrind is not installed.
set -uo pipefail
rmprobe="$1"
sample="$2"
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed: skipped"
  exit 77
fi
vg=(valgrind -q --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --track-origins=yes)
status=0
run() {
  "${vg[@]}" "$rmprobe" "$@" >/dev/null
  local rc=$?
  if [ $rc = 97 ]; then
    echo "valgrind found errors: rmprobe $*" >&2
    status=1
  elif [ $rc != 0 ]; then
    echo "rmprobe failed (exit $rc) under valgrind: rmprobe $*" >&2
    status=1
  fi
}
run info "$sample"
run info "$sample" --full
run info "$sample" --oma
run samples "$sample" --summary
run samples "$sample" --mode time --summary
run samples "$sample" --mode preview --summary
run seek "$sample" 2000 0
[ $status = 0 ] && echo "valgrind: rmprobe clean on $sample"
exit $status
