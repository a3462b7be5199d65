#!/usr/bin/env bash
# Growth benchmark: instructions (callgrind) of each case of a growth file at
# sizes that double, minus the instructions of a run that selects no case.
# Linear work shows a ratio of about 2 per doubling, quadratic work about 4;
# a ratio above the bound (2.6) is reported and the script exits with 1.
#   bench/compile/growth.sh [BUILD_DIR] [GROWTH_FILE...]
# GROWTH_FILE defaults to bench/compile/growth.mjs and bench/project/growth.mjs.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build
FILES=()
for arg in "$@"; do
  if [ -d "$arg" ]; then BUILD=$arg; else FILES+=("$arg"); fi
done
[ ${#FILES[@]} -gt 0 ] || FILES=(bench/compile/growth.mjs bench/project/growth.mjs)
HOST=$BUILD/quelt-test-host
[ -x "$HOST" ] || { echo "missing $HOST: run scripts/build.sh first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is required" >&2; exit 2; }
cd "$ROOT"
BOUND=2.6
TABLE=$(mktemp)
trap 'rm -f "$TABLE"' EXIT

# Instructions of one run of the growth file with `filter`; "failed" when the
# selected case did not pass (its count would measure a different path).
instructions() {
  local file=$1 filter=$2 out want
  want="1 passed, 0 failed"
  [ "$filter" = "[no case]" ] && want="0 passed, 0 failed"
  out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$HOST" --root "$ROOT" --deadline-ms 600000 --filter "$filter" "$file" 2>&1 </dev/null)
  if ! grep -q "^$want\$" <<<"$out"; then echo failed; return; fi
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out"
}

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), instructions counted by callgrind"
status=0
for file in "${FILES[@]}"; do
  base=$(instructions "$file" "[no case]")
  echo "$file: a run that selects no case costs $((base / 1000000)) M instructions, taken off every row"
  printf '%-24s %8s %14s %7s\n' case size "instructions" ratio
  # "[list]" prints each case's name and sizes
  "$HOST" --root "$ROOT" --filter "[list]" "$file" | grep -v ' passed, ' |
    while read -r name sizes; do
      previous=
      for size in $sizes; do
        count=$(instructions "$file" "[$name@$size]")
        if [ "$count" = failed ]; then
          printf '%-24s %8s %14s\n' "$name" "$size" "case failed"
          echo "super-linear or broken: $name@$size did not pass" >&2
          previous=
          continue
        fi
        count=$((count - base))
        ratio=
        if [ -n "$previous" ]; then
          ratio=$(awk -v a="$count" -v b="$previous" 'BEGIN { printf "%.2f", a / b }')
          if awk -v r="$ratio" -v m="$BOUND" 'BEGIN { exit !(r > m) }'; then ratio="$ratio  super-linear"; fi
        fi
        printf '%-24s %8s %14s %7s\n' "$name" "$size" "$count" "$ratio"
        previous=$count
      done
    done
  echo
done | tee "$TABLE"
grep -q 'super-linear\|case failed' "$TABLE" && status=1
exit $status
