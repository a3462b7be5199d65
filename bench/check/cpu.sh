#!/usr/bin/env bash
# CPU time (perf stat task-clock: user and system time of the process and its
# threads) of quelt-native on the requests of bench/check/run.sh, next to
# quelt-bare and, when installed, `gojq -n 1` (a small native JSON tool, for
# comparison only). Rounds are interleaved (each round runs every command
# once) so that a change in the machine's load touches all of them alike;
# prints the median of each and its ratios to quelt-bare and gojq.
#
#   bench/check/cpu.sh [BUILD_DIR]        ROUNDS (default 200) sets the rounds
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
ROUNDS=${ROUNDS:-200}
for tool in quelt-native quelt-bare quelt-request; do
  [ -x "$BUILD/$tool" ] || { echo "missing $BUILD/$tool: run scripts/build.sh first" >&2; exit 2; }
done
command -v perf >/dev/null || { echo "perf is missing" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
node "$ROOT/bench/check/generate-project.mjs" "$WORK/limits" >/dev/null
: >"$WORK/refused.json"
: >"$WORK/empty"
"$BUILD/quelt-request" --operation check --entry main.quelt "$ROOT/examples/hello" >"$WORK/check-hello.json"
"$BUILD/quelt-request" --operation check --entry main.quelt "$WORK/limits" >"$WORK/check-limits.json"
"$BUILD/quelt-request" --operation run --entry main.quelt "$ROOT/examples/hello" >"$WORK/run-hello.json"

# name | input file | command
COMMANDS=("bare|$WORK/empty|$BUILD/quelt-bare")
command -v gojq >/dev/null && COMMANDS+=("gojq|$WORK/empty|gojq -n 1")
for name in refused check-hello check-limits run-hello; do
  COMMANDS+=("$name|$WORK/$name.json|$BUILD/quelt-native")
done

# One task-clock figure (ms) per line in $WORK/<name>.ms.
for ((round = 0; round < ROUNDS; round++)); do
  for entry in "${COMMANDS[@]}"; do
    IFS='|' read -r name input command <<<"$entry"
    # shellcheck disable=SC2086
    perf stat -x, -e task-clock -o "$WORK/stat" $command <"$input" >/dev/null
    awk -F, '$3 == "task-clock" { print $1 }' "$WORK/stat" >>"$WORK/$name.ms"
  done
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bare=$(median "$WORK/bare.ms")
gojq=$( [ -s "$WORK/gojq.ms" ] && median "$WORK/gojq.ms" || echo "")
printf '%-14s %10s %9s %9s\n' command "CPU ms" "/ bare" "/ gojq"
for entry in "${COMMANDS[@]}"; do
  IFS='|' read -r name _ _ <<<"$entry"
  value=$(median "$WORK/$name.ms")
  awk -v n="$name" -v v="$value" -v b="$bare" -v g="$gojq" 'BEGIN {
    printf "%-14s %10.3f %9.2f %9s\n", n, v, v / b, g == "" ? "-" : sprintf("%.2f", v / g)
  }'
done
echo "($ROUNDS interleaved rounds; medians of perf task-clock)"
