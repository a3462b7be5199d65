#!/usr/bin/env bash
# Instruction counts (valgrind --tool=callgrind, stable under load) of the
# request path next to its baseline, JSON.parse + JSON.stringify of the same
# text in the same engine: each case of request-cost.mjs run alone in the test
# host, start-up (the case "nothing") subtracted.
#
#   bench/request/instructions.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
cd "$ROOT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# count CASE: instructions of the test host running that case alone.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$WORK/out" \
    "$BUILD/quelt-test-host" --root "$ROOT" --filter "$1" bench/request/request-cost.mjs > /dev/null 2> "$WORK/log"
  grep -o 'Collected : [0-9]*' "$WORK/log" | grep -o '[0-9]*$'
}

start=$(count nothing)
echo "| Request | baseline Mi | readRequest Mi | encode + emit Mi | main Mi | read / baseline | encode + emit / baseline | main / baseline |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for name in ints records; do
  base=$(( $(count "$name baseline") - start ))
  read=$(( $(count "$name read") - start ))
  respond=$(( $(count "$name respond") - start ))
  whole=$(( $(count "$name main") - start ))
  awk -v n="$name" -v b="$base" -v r="$read" -v e="$respond" -v m="$whole" \
    'BEGIN { printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f |\n", n, b / 1e6, r / 1e6, e / 1e6, m / 1e6, r / b, e / b, m / b }'
done
