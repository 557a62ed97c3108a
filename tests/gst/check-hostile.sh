#!/usr/bin/env bash
# Plays hostile and mutated files through `filesrc ! zurmdemux ! fakesink`
# (gst_play_check):
# the saved regression inputs, the bundled samples, the reliability
# corpus, and cut and overwritten copies of each (hostile_corpus). Each run
# must end by itself, in EOS or an error message: a crash (a signal) or a
# run still going after 60 s fails the test.
#   check-hostile.sh PLAY_CHECK CORPUS_PROGRAM REGRESSIONS_DIR SAMPLES_DIR
# JOBS (8) runs at once, TIMEOUT (60) seconds each. ELEMENT=NAME plays
# the same set through another demuxer, for comparison
# (the summary line is what to compare; the exit status is then 0).
set -euo pipefail
player="$1" corpus="$2" regressions="$3" samples="$4"
element="${ELEMENT:-zurmdemux}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
bases=()
for f in "$regressions"/*/* "$samples"/*.rm; do
  [ -f "$f" ] && bases+=("$f")
done
mkdir "$tmp/corpus" "$tmp/logs"
"$corpus" "$tmp/corpus" "${bases[@]}"

play() {  # file logdir element player: prints "<class> <file>"
  local f="$1" log rc=0
  log="$2/$(basename "$f").log"
  timeout -k 5 "${TIMEOUT:-60}" "$4" "$3" "$f" >"$log" 2>&1 || rc=$?
  case $rc in
    0) echo "eos $f" ;;
    124 | 137) echo "hang $f" ;;
    129 | 13[0-9] | 1[4-8][0-9] | 19[0-2]) echo "crash($rc) $f" ;;
    *) echo "error $f" ;;
  esac
}
export -f play
find "$tmp/corpus" -type f -print0 | sort -z |
  xargs -0 -P "${JOBS:-8}" -I{} bash -c 'play "$1" "$2" "$3" "$4"' _ {} "$tmp/logs" "$element" "$player" > "$tmp/results"
total=$(wc -l < "$tmp/results")
eos=$(grep -c '^eos ' "$tmp/results" || true)
errors=$(grep -c '^error ' "$tmp/results" || true)
crashes=$(grep -c '^crash' "$tmp/results" || true)
hangs=$(grep -c '^hang ' "$tmp/results" || true)
echo "$element: $total files: $eos ended in EOS, $errors in an error, $crashes crashed, $hangs hung"
while read -r what f; do
  echo "$what: $(basename "$f")"
  tail -5 "$tmp/logs/$(basename "$f").log" | sed 's/^/  /'
done < <(grep -E '^(crash|hang)' "$tmp/results" || true)
[ "$element" != zurmdemux ] || [ $((crashes + hangs)) -eq 0 ]
