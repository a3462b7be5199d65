#!/usr/bin/env bash
# Instruction counts (callgrind) of quelt-native on the request of every
# program of bench/run/programs, and of jq on its twin; with OTHER_BUILD_DIR,
# of that build's quelt-native as well (before/after figures). Unlike CPU
# times, counts do not move with the load of a shared machine; they do not
# show page faults or cache effects.
#   bench/run/instructions.sh [BUILD_DIR] [OTHER_BUILD_DIR]
# (gojq is left out: the Go runtime's threads make its counts run-dependent.)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
OTHER=${2:+$(cd "$2" && pwd)}
command -v valgrind >/dev/null || { echo "valgrind is missing" >&2; exit 2; }
JQ=$(command -v jq) || { echo "jq is missing: run bench/run/setup-baselines.sh" >&2; exit 2; }
cd "$ROOT"
bash bench/run/requests.sh "$BUILD"
WORK=$ROOT/build/bench-run

count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
millions() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD); instructions in millions"
header="| program | quelt-native |"
rule="|---|---|"
if [ -n "$OTHER" ]; then header="$header other | change |"; rule="$rule---|---|"; fi
echo "$header jq | quelt/jq |"
echo "$rule---|---|"
for name in start $(cut -f1 "$WORK/requests.tsv"); do
  if [ "$name" = start ]; then
    input=/dev/null
    jq_count=$(count "$JQ" -n 1 </dev/null)
  else
    input=$WORK/$name.request.json
    jq_count=$(count "$JQ" -c -f "bench/run/twins/$name.jq" <"$WORK/$name.data.json")
  fi
  native=$(count "$BUILD/quelt-native" <"$input")
  row="| $name | $(millions "$native") |"
  if [ -n "$OTHER" ]; then
    other=$(count "$OTHER/quelt-native" <"$input")
    row="$row $(millions "$other") | $(awk -v a="$native" -v b="$other" 'BEGIN { printf "%+.1f %%", (a - b) * 100 / b }') |"
  fi
  echo "$row $(millions "$jq_count") | $(awk -v a="$native" -v b="$jq_count" 'BEGIN { printf "%.2f", a / b }') |"
done
