#!/usr/bin/env bash
# Whether reading a hostile request costs time in proportion to its size:
# instruction counts (valgrind --tool=callgrind, stable under load) of
# quelt-native answering the generated requests of tests/e2e/hostile-requests.sh
# at a size, twice that size and four times it, the bare engine's start
# (quelt-bare) subtracted. Sizes are kept small: under callgrind the
# executable runs some fifty times slower, and the host's own 20 s deadline
# still applies (the answer column shows it when it strikes). Linear reading shows ratios near 2.0 per doubling
# of the size, and near 1.0 per doubling of the chains' depth at one size (a
# serializer that searches the objects it is writing pays per level of depth
# for every character, so its count doubles with the depth).
#
#   bench/request/doubling.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
HOSTILE="$ROOT/tests/e2e/hostile-requests.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# count PROGRAM: instructions of PROGRAM reading $WORK/request.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$WORK/out" "$1" < "$WORK/request" > "$WORK/response" 2> "$WORK/log"
  grep -o 'Collected : [0-9]*' "$WORK/log" | grep -o '[0-9]*$'
}

: > "$WORK/request"
bare=$(count "$BUILD/quelt-bare")

echo "| Request | Chain depth | Size 1 Mi | Size 2 Mi | Size 4 Mi | 2 / 1 | 4 / 2 | Answer |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
# row KIND DEPTH SIZE: the kind at SIZE, 2 * SIZE and 4 * SIZE.
row() {
  local kind=$1 depth=$2 size=$3 counts=() answer
  for factor in 1 2 4; do
    CHAIN_DEPTH=$depth bash "$HOSTILE" "$kind" $((size * factor)) > "$WORK/request"
    counts+=($(( $(count "$BUILD/quelt-native") - bare )))
    answer=$(grep -o '"code":"[A-Z_]*"\|"status":"ok"' "$WORK/response" | head -1)
  done
  awk -v k="$kind" -v d="$depth" -v a="${counts[0]}" -v b="${counts[1]}" -v c="${counts[2]}" -v r="$answer" \
    'BEGIN { printf "| %s | %s | %.1f | %.1f | %.1f | %.2f | %.2f | %s |\n", k, d, a / 1e6, b / 1e6, c / 1e6, b / a, c / b, r }'
}
row chains-in-inputs 4000 30000
row chains-in-budget 4000 30000
row chains-in-sources 4000 30000
row chains-in-inputs 29000 60000
row long-decimal - 15000

# About the same size of text, chains twice and four times as deep, counted
# per KiB of request: reading that is linear in the text does not care how
# deep the chains are.
echo
echo "| Request | Size | Depth 1000 Mi/KiB | Depth 2000 Mi/KiB | Depth 4000 Mi/KiB | 2000 / 1000 | 4000 / 2000 | Answer |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
depth_row() {
  local kind=$1 size=$2 rates=() answer bytes
  for depth in 1000 2000 4000; do
    CHAIN_DEPTH=$depth bash "$HOSTILE" "$kind" "$size" > "$WORK/request"
    bytes=$(wc -c < "$WORK/request")
    rates+=($(awk -v n=$(( $(count "$BUILD/quelt-native") - bare )) -v b="$bytes" 'BEGIN { printf "%.3f", n / 1e6 / (b / 1024) }'))
    answer=$(grep -o '"code":"[A-Z_]*"\|"status":"ok"' "$WORK/response" | head -1)
  done
  awk -v k="$kind" -v s="$size" -v a="${rates[0]}" -v b="${rates[1]}" -v c="${rates[2]}" -v r="$answer" \
    'BEGIN { printf "| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n", k, s, a, b, c, b / a, c / b, r }'
}
depth_row chains-in-inputs 16000
