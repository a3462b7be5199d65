#!/usr/bin/env bash
# End to end against jq and gojq: every program of bench/run/programs run by
# quelt-native on its request, next to its twin (bench/run/twins/NAME.jq, the
# same computation on the same data as plain JSON) run by jq and by gojq, each
# as a whole process. Every twin's result is checked against the program's
# expected outputs under both tools, and quelt-native's response against its
# expected response, in the warm-up round; every timed run must print the same
# again.
#
# Timing: CPU time (user + system) and peak resident size of each process,
# from wait4 (bench/run/cpu-time.c); interleaved, one run of every command per
# round (quelt, jq, gojq, quelt, jq, gojq, ...), one discarded warm-up round,
# then ROUNDS rounds; the summary gives medians and the ratios quelt/jq and
# quelt/gojq. A start table times, in the same rounds, quelt-native on three
# small requests (an empty input, which it refuses; a "check" and a "run" of
# examples/hello) next to quelt-bare (the bare engine start), `jq -n 1` and
# `gojq -n 1`. Each program's request is also timed with a budget of one step
# ("setup": everything before evaluation, ended by STEP_BUDGET), which shows
# how much of quelt-native's time is the request and the inputs.
#
#   bench/run/versus-jq.sh [BUILD_DIR] [--rounds N] [--compare OTHER_BUILD_DIR]
#     --rounds N      timed rounds (default 21)
#     --compare DIR   also times DIR/quelt-native in the same rounds (a
#                     "before" column and the ratio after/before)
# Needs jq and gojq (bench/run/setup-baselines.sh) and a C compiler.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build
COMPARE=
ROUNDS=21
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift ;;
    --compare) COMPARE=$(cd "$2" && pwd); shift ;;
    *) BUILD=$(cd "$1" && pwd) ;;
  esac
  shift
done
for tool in quelt-native quelt-bare quelt-request quelt-test-host; do
  [ -x "$BUILD/$tool" ] || { echo "missing $BUILD/$tool: build it first" >&2; exit 2; }
done
[ -z "$COMPARE" ] || [ -x "$COMPARE/quelt-native" ] || { echo "missing $COMPARE/quelt-native" >&2; exit 2; }
JQ=$(command -v jq) || { echo "jq is missing: run bench/run/setup-baselines.sh" >&2; exit 2; }
GOJQ=$(command -v gojq) || { echo "gojq is missing: run bench/run/setup-baselines.sh" >&2; exit 2; }
cd "$ROOT"

# The requests and plain data (build/bench-run/); requests.sh checks the responses.
bash bench/run/requests.sh "$BUILD"
WORK=$ROOT/build/bench-run
cc -O2 -o "$WORK/cpu-time" bench/run/cpu-time.c
: > "$WORK/refused.json"
"$BUILD/quelt-request" --operation check --entry main.quelt examples/hello > "$WORK/check-hello.json"
"$BUILD/quelt-request" --operation run --entry main.quelt examples/hello > "$WORK/run-hello.json"
mapfile -t names < <(cut -f1 "$WORK/requests.tsv")
for name in "${names[@]}"; do
  [ -f "bench/run/twins/$name.jq" ] || { echo "$name: no twin bench/run/twins/$name.jq" >&2; exit 1; }
  # The same request with a budget of one step: reading, compiling, admitting
  # and hashing the inputs, then STEP_BUDGET at the first derive's second node.
  sed 's/"budget":{"maxSteps":100000}}$/"budget":{"maxSteps":1}}/' "$WORK/$name.request.json" > "$WORK/$name.setup.json"
  ! cmp -s "$WORK/$name.request.json" "$WORK/$name.setup.json" || { echo "$name: no budget to replace" >&2; exit 1; }
done

# One command per line: program, tool, input file, executable, arguments.
COMMANDS=$WORK/versus-commands.tsv
{
  for start in refused check-hello run-hello; do
    printf '%s\tquelt\t%s\t%s\n' "$start" "$WORK/$start.json" "$BUILD/quelt-native"
    [ -z "$COMPARE" ] || printf '%s\tbefore\t%s\t%s\n' "$start" "$WORK/$start.json" "$COMPARE/quelt-native"
  done
  printf 'start\tbare\t/dev/null\t%s\n' "$BUILD/quelt-bare"
  printf 'start\tjq\t/dev/null\t%s\t-n\t1\n' "$JQ"
  printf 'start\tgojq\t/dev/null\t%s\t-n\t1\n' "$GOJQ"
  for name in "${names[@]}"; do
    printf '%s\tquelt\t%s\t%s\n' "$name" "$WORK/$name.request.json" "$BUILD/quelt-native"
    [ -z "$COMPARE" ] || printf '%s\tbefore\t%s\t%s\n' "$name" "$WORK/$name.request.json" "$COMPARE/quelt-native"
    printf '%s\tsetup\t%s\t%s\n' "$name" "$WORK/$name.setup.json" "$BUILD/quelt-native"
    printf '%s\tjq\t%s\t%s\t-c\t-f\t%s\n' "$name" "$WORK/$name.data.json" "$JQ" "bench/run/twins/$name.jq"
    printf '%s\tgojq\t%s\t%s\t-c\t-f\t%s\n' "$name" "$WORK/$name.data.json" "$GOJQ" "bench/run/twins/$name.jq"
  done
} > "$COMMANDS"

# Round 0 is the warm-up; its outputs are checked and kept as references:
# quelt-native's response must be the expected one, each twin's output (keys
# sorted) the program's expected outputs. Every timed run must print its
# reference again (a run that failed, or passed its deadline on a loaded
# machine, does not count as a figure). Each line of the results: round,
# program, tool, user_us, sys_us, max_rss_kib, wall_us, exit status.
OUT=$WORK/versus
mkdir -p "$OUT"
check_reference() { # PROGRAM TOOL: the warm-up output of that command
  local program=$1 tool=$2 reference=$OUT/$1.$2.ref expected
  case "$program/$tool" in
    start/* | refused/*) return 0 ;;
    check-hello/* | run-hello/*) grep -q '"status":"ok"' "$reference" ;;
    */setup) grep -q '"code":"STEP_BUDGET"' "$reference" ;;
    */quelt | */before)
      expected=$(awk -F'\t' -v name="$program" '$1 == name { print $3 }' "$WORK/requests.tsv")
      [ "$(cat "$reference")" = "$expected" ] ;;
    *) [ "$("$JQ" -S -c . "$reference")" = "$("$JQ" -S -c . "$WORK/$program.expected.json")" ] ;;
  esac || { echo "$program: $tool printed $(head -c 300 "$reference")" >&2; exit 1; }
}
RESULTS=$WORK/versus-results.tsv
: > "$RESULTS"
for round in $(seq 0 "$ROUNDS"); do
  while IFS=$'\t' read -r -a command; do
    reference=$OUT/${command[0]}.${command[1]}.ref
    if [ "$round" = 0 ]; then output=$reference; else output=$OUT/last.out; fi
    line=$("$WORK/cpu-time" "${command[2]}" "$output" "${command[@]:3}")
    read -r user sys rss wall status <<< "$line"
    [ "$status" = 0 ] || { echo "${command[0]} ${command[1]}: exit status $status" >&2; exit 1; }
    if [ "$round" = 0 ]; then
      check_reference "${command[0]}" "${command[1]}"
    else
      cmp -s "$output" "$reference" || { echo "${command[0]} ${command[1]}: round $round printed $(head -c 300 "$output")" >&2; exit 1; }
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "${command[0]}" "${command[1]}" "$user" "$sys" "$rss" "$wall" "$status" >> "$RESULTS"
  done < "$COMMANDS"
done

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(uname -m), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $("$JQ" --version), $("$GOJQ" --version); $ROUNDS interleaved rounds after one warm-up; medians of user+sys CPU time"
node bench/run/versus-summary.mjs "$RESULTS"
