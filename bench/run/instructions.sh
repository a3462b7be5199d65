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

# count COMMAND...: the instructions of COMMAND (standard input as given); its
# output is left in $WORK/answer.json for the checks below.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>"$WORK/callgrind.log" >"$WORK/answer.json"
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$WORK/callgrind.log"
}
# Every counted run must have printed its expected answer: under valgrind a
# run takes 50 times longer, and on a loaded machine a long one can pass the
# run's deadline and stop early, with fewer instructions.
check_response() { # NAME: quelt-native's response against the expected one
  local expected answer
  expected=$(awk -F'\t' -v name="$1" '$1 == name { print $3 }' "$WORK/requests.tsv")
  answer=$(cat "$WORK/answer.json")
  [ "$answer" = "$expected" ] || { echo "$1: unexpected response under valgrind: ${answer:0:300}" >&2; exit 1; }
}
check_plain() { # NAME: a twin's output against the expected outputs
  [ "$("$JQ" -S -c . "$WORK/answer.json")" = "$("$JQ" -S -c . "$WORK/$1.expected.json")" ] ||
    { echo "$1: unexpected jq output under valgrind" >&2; exit 1; }
}
millions() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown); instructions in millions"
header="| program | quelt-native |"
rule="|---|---|"
if [ -n "$OTHER" ]; then header="$header other | change |"; rule="$rule---|---|"; fi
echo "$header jq | quelt/jq |"
echo "$rule---|---|"
for name in start $(cut -f1 "$WORK/requests.tsv"); do
  if [ "$name" = start ]; then
    jq_count=$(count "$JQ" -n 1 </dev/null)
    native=$(count "$BUILD/quelt-native" </dev/null)
    [ -z "$OTHER" ] || other=$(count "$OTHER/quelt-native" </dev/null)
  else
    jq_count=$(count "$JQ" -c -f "bench/run/twins/$name.jq" <"$WORK/$name.data.json")
    check_plain "$name"
    native=$(count "$BUILD/quelt-native" <"$WORK/$name.request.json")
    check_response "$name"
    if [ -n "$OTHER" ]; then
      other=$(count "$OTHER/quelt-native" <"$WORK/$name.request.json")
      check_response "$name"
    fi
  fi
  row="| $name | $(millions "$native") |"
  [ -z "$OTHER" ] || row="$row $(millions "$other") | $(awk -v a="$native" -v b="$other" 'BEGIN { printf "%+.1f %%", (a - b) * 100 / b }') |"
  echo "$row $(millions "$jq_count") | $(awk -v a="$native" -v b="$jq_count" 'BEGIN { printf "%.2f", a / b }') |"
done
