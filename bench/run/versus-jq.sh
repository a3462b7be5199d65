#!/usr/bin/env bash
# End to end against jq and gojq: every program of bench/run/programs run by
# quelt-native on its request, next to its twin (bench/run/twins/NAME.jq, the
# same computation on the same data as plain JSON) run by jq and by gojq, each
# as a whole process. Before timing, every twin's result is checked against
# the program's expected outputs under both tools (and quelt-native's response
# against its expected response, by requests.sh).
#
# Timing: CPU time (user + system) and peak resident size of each process,
# from wait4 (bench/run/cpu-time.c); interleaved, one run of every command per
# round (quelt, jq, gojq, quelt, jq, gojq, ...), one discarded warm-up round,
# then ROUNDS rounds; the summary gives medians and the ratios quelt/jq and
# quelt/gojq. A "start" row times the empty cases: quelt-native refusing an
# empty input, quelt-bare (the bare engine start), `jq -n 1` and `gojq -n 1`.
#
#   bench/run/versus-jq.sh [BUILD_DIR] [--rounds N] [--compare OTHER_BUILD_DIR]
#     --rounds N      timed rounds (default 15)
#     --compare DIR   also times DIR/quelt-native in the same rounds (a
#                     "before" column and the ratio after/before)
# Needs jq and gojq (bench/run/setup-baselines.sh) and a C compiler.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build
COMPARE=
ROUNDS=15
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

# The requests and plain data, quelt-native's responses checked (build/bench-run/).
bash bench/run/requests.sh "$BUILD"
WORK=$ROOT/build/bench-run
if [ -n "$COMPARE" ]; then
  while IFS=$'\t' read -r name _ expected _; do
    actual=$("$COMPARE/quelt-native" < "$WORK/$name.request.json")
    [ "$actual" = "$expected" ] || { echo "$name: $COMPARE/quelt-native answers ${actual:0:300}" >&2; exit 1; }
  done < "$WORK/requests.tsv"
fi
cc -O2 -o "$WORK/cpu-time" bench/run/cpu-time.c

# Every twin must print the program's outputs, under jq and under gojq.
mapfile -t names < <(cut -f1 "$WORK/requests.tsv")
for name in "${names[@]}"; do
  twin=bench/run/twins/$name.jq
  [ -f "$twin" ] || { echo "$name: no twin $twin" >&2; exit 1; }
  expected=$("$JQ" -S -c . "$WORK/$name.expected.json")
  for tool in "$JQ" "$GOJQ"; do
    actual=$("$tool" -c -f "$twin" < "$WORK/$name.data.json" | "$JQ" -S -c .)
    [ "$actual" = "$expected" ] || { echo "$name: $tool prints ${actual:0:300}" >&2; exit 1; }
  done
done

# One command per line: program, tool, input file, executable, arguments.
COMMANDS=$WORK/versus-commands.tsv
{
  printf 'start\tquelt\t/dev/null\t%s\n' "$BUILD/quelt-native"
  [ -z "$COMPARE" ] || printf 'start\tbefore\t/dev/null\t%s\n' "$COMPARE/quelt-native"
  printf 'start\tbare\t/dev/null\t%s\n' "$BUILD/quelt-bare"
  printf 'start\tjq\t/dev/null\t%s\t-n\t1\n' "$JQ"
  printf 'start\tgojq\t/dev/null\t%s\t-n\t1\n' "$GOJQ"
  for name in "${names[@]}"; do
    printf '%s\tquelt\t%s\t%s\n' "$name" "$WORK/$name.request.json" "$BUILD/quelt-native"
    [ -z "$COMPARE" ] || printf '%s\tbefore\t%s\t%s\n' "$name" "$WORK/$name.request.json" "$COMPARE/quelt-native"
    printf '%s\tjq\t%s\t%s\t-c\t-f\t%s\n' "$name" "$WORK/$name.data.json" "$JQ" "bench/run/twins/$name.jq"
    printf '%s\tgojq\t%s\t%s\t-c\t-f\t%s\n' "$name" "$WORK/$name.data.json" "$GOJQ" "bench/run/twins/$name.jq"
  done
} > "$COMMANDS"

# Round 0 is the warm-up; each line of the results: round, program, tool,
# user_us, sys_us, max_rss_kib, wall_us, exit status.
RESULTS=$WORK/versus-results.tsv
: > "$RESULTS"
for round in $(seq 0 "$ROUNDS"); do
  while IFS=$'\t' read -r -a command; do
    line=$("$WORK/cpu-time" "${command[2]}" /dev/null "${command[@]:3}")
    read -r user sys rss wall status <<< "$line"
    [ "$status" = 0 ] || { echo "${command[0]} ${command[1]}: exit status $status" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "${command[0]}" "${command[1]}" "$user" "$sys" "$rss" "$wall" "$status" >> "$RESULTS"
  done < "$COMMANDS"
done

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD), $(uname -m), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $("$JQ" --version), $("$GOJQ" --version); $ROUNDS interleaved rounds after one warm-up; medians of user+sys CPU time"
node bench/run/versus-summary.mjs "$RESULTS"
