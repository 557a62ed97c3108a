#!/usr/bin/env bash
# The rooms of src/ call down, never up: each includes only rooms below it
# in this order, and no header includes itself through others. Fails,
# naming the offending #include lines, when either rule is broken.
#   scripts/include-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
order=(api reader container tracks io platform)

rank() {
  local i
  for i in "${!order[@]}"; do
    [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo "unknown room: $1" >&2
  exit 1
}

# Every quoted include of a library header: "file included".
includes=$(grep -rH '^#include "[a-z0-9_]*/' src | sed -E 's#^src/([^:]*):\#include "([^"]*)".*#\1 \2#')

failed=0
while read -r file included; do
  from=${file%%/*}
  to=${included%%/*}
  [ "$from" = "$to" ] && continue
  if [ "$(rank "$from")" -gt "$(rank "$to")" ]; then
    echo "src/$file includes $included: $from may not include $to (order: ${order[*]})" >&2
    failed=1
  fi
done <<<"$includes"

# File-level cycles: tsort refuses input with a loop and names its members.
# A source file is its header's companion, so only headers can close one.
if ! loop=$(grep -E '\.h ' <<<"$includes" | awk '{print $2, $1}' | tsort 2>&1 >/dev/null); then
  echo "headers include one another in a loop:" >&2
  echo "$loop" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "includes follow ${order[*]}, without loops"
exit "$failed"
