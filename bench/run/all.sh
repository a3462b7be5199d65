#!/usr/bin/env bash
# The whole measurement behind the tables of bench/README.md, in one command:
#   1. instruction counts (callgrind; they do not move with the machine's load):
#      bench/run/instructions.sh, bench/check/instructions.sh,
#      bench/request/instructions.sh;
#   2. CPU time, interleaved rounds: bench/run/versus-jq.sh (against jq and
#      gojq; with a before build, both in the same rounds), bench/check/cpu.sh;
#   3. the in-engine tables: bench/run/run.sh --engine (execute against direct
#      JavaScript in the test host) and bench/compile/run.sh (compileModule
#      against the tokenizer alone).
# cpu.sh and the in-engine tables run in three sessions, the two builds
# alternating (one with --quick).
# Each script prints its own table; they are kept as they come, one file per
# step, in build/bench-all/<date>/, with the machine's load before each step in
# steps.log; summary.md (bench/run/all-summary.mjs) puts the figures of both
# builds side by side in the tables of bench/README.md.
#
#   bench/run/all.sh BUILD_DIR [BEFORE_BUILD_DIR] [--rounds N] [--quick]
#     BEFORE_BUILD_DIR  a build of another commit: every step measures it as
#                       well, beside BUILD_DIR's figures
#     --rounds N        rounds of versus-jq.sh (default 21); cpu.sh runs 10 N
#                       rounds in all, split over the sessions
#     --quick           3 rounds and one session (a trial of the command)
#
# The scripts that run the project's modules in the test host (request and
# in-engine figures) read them from the tree the script is in; for a build
# configured from another source folder (a clean export of a commit) they run
# from a copy of that folder's quelt/ and examples/ with this tree's bench/
# (build/bench-all/<date>/after-tree, before-tree), so each build runs its
# own modules and both the same benchmark code (or, where this tree's
# benchmark needs what the before modules lack, the before source folder's
# own script). A step
# that fails is marked in its file and in steps.log, and the others still run.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=
BEFORE=
ROUNDS=21
QUICK=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift ;;
    --quick) QUICK=1 ;;
    *) if [ -z "$BUILD" ]; then BUILD=$(cd "$1" && pwd) || exit 2; else BEFORE=$(cd "$1" && pwd) || exit 2; fi ;;
  esac
  shift
done
[ -n "$BUILD" ] || { echo "usage: bench/run/all.sh BUILD_DIR [BEFORE_BUILD_DIR] [--rounds N] [--quick]" >&2; exit 2; }
if [ "$QUICK" = 1 ]; then ROUNDS=3; fi
SESSIONS=3
if [ "$QUICK" = 1 ]; then SESSIONS=1; fi
CPU_ROUNDS=$((ROUNDS * 10 / SESSIONS))

OUT=$ROOT/build/bench-all/$(date -u '+%Y%m%d-%H%M')
mkdir -p "$OUT"
LOG=$OUT/steps.log

# The source folder a build was configured from, and its commit when it is a
# checkout (a clean export has none: its folder stands for it).
source_of() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt"; }
describe() {
  local source commit
  source=$(source_of "$1")
  commit=$(git -C "$source" rev-parse --short HEAD 2>/dev/null) || { echo "$1 (from $source)"; return; }
  git -C "$source" diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
  echo "$1 (commit $commit)"
}

# step FILE LABEL COMMAND...: runs COMMAND from the root, its output in FILE.
step() {
  local file=$1 label=$2 start status
  shift 2
  start=$(date -u '+%H:%M:%S')
  echo "$start $label: load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$LOG"
  (cd "$ROOT" && "$@") > "$OUT/$file" 2> "$OUT/$file.err"
  status=$?
  [ "$status" = 0 ] || echo "FAILED (exit status $status): see $file.err" | tee -a "$OUT/$file" >> "$LOG"
  echo "$(date -u '+%H:%M:%S') done $label$([ "$status" = 0 ] || echo ", failed")" | tee -a "$LOG"
  return "$status"
}

# before_step FILE LABEL SCRIPT ARGS...: SCRIPT (a path under bench/) run
# from the before tree; if this tree's benchmark needs what the before
# modules lack, the before source folder's own copy of SCRIPT instead.
before_step() {
  local file=$1 label=$2 script=$3
  shift 3
  step "$file" "$label" bash "$BEFORE_TREE/$script" "$@" ||
    step "$file" "$label, with the before source folder's own $script" bash "$(source_of "$BEFORE")/$script" "$@"
}

{
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
  echo "after:  $(describe "$BUILD")"
  [ -z "$BEFORE" ] || echo "before: $(describe "$BEFORE")"
  echo "versus-jq rounds $ROUNDS; $SESSIONS alternating sessions of cpu.sh ($CPU_ROUNDS rounds each), run.sh --engine and bench/compile/run.sh"
} | tee "$LOG"

# tree_for BUILD NAME: where the scripts that load the project's modules run
# for BUILD: this tree when BUILD was configured from it, else a copy of its
# source folder's quelt/ and examples/ with this tree's bench/ in $OUT/NAME.
tree_for() {
  local source tree=$OUT/$2
  source=$(source_of "$1")
  if [ "$source" -ef "$ROOT" ]; then echo "$ROOT"; return; fi
  mkdir -p "$tree/tests/js"
  cp -r "$source/quelt" "$source/examples" "$ROOT/bench" "$tree/"
  # The request cases run in the test harness.
  cp "$source/tests/js/harness.mjs" "$tree/tests/js/"
  echo "$tree"
}
AFTER_TREE=$(tree_for "$BUILD" after-tree)
[ -z "$BEFORE" ] || BEFORE_TREE=$(tree_for "$BEFORE" before-tree)

# 1. Instructions.
step 1-run-instructions.md "instructions: programs against jq" \
  bash bench/run/instructions.sh "$BUILD" ${BEFORE:+"$BEFORE"}
step 2-check-instructions.txt "instructions: start-up requests" \
  bash bench/check/instructions.sh "$BUILD" ${BEFORE:+"$BEFORE/quelt-native"}
step 3-request-instructions.md "instructions: request path" \
  bash "$AFTER_TREE/bench/request/instructions.sh" "$BUILD"
[ -z "$BEFORE" ] || before_step 3-request-instructions-before.md "instructions: request path, before build" \
  bench/request/instructions.sh "$BEFORE"

# 2. CPU time.
step 4-versus-jq.md "CPU: programs against jq and gojq ($ROUNDS rounds)" \
  bash bench/run/versus-jq.sh "$BUILD" --rounds "$ROUNDS" ${BEFORE:+--compare "$BEFORE"}
# The measurements timed by the clock run in SESSIONS sessions, the after and
# the before build alternating, so that a change of the machine's load between
# sessions touches both; the summary takes the median of the sessions.
for session in $(seq 1 "$SESSIONS"); do
  step "5-check-cpu-$session.txt" "CPU: start-up requests ($CPU_ROUNDS rounds), session $session" \
    env ROUNDS="$CPU_ROUNDS" bash bench/check/cpu.sh "$BUILD"
  [ -z "$BEFORE" ] || step "5-check-cpu-before-$session.txt" "CPU: start-up requests, before build, session $session" \
    env ROUNDS="$CPU_ROUNDS" bash bench/check/cpu.sh "$BEFORE"
done

# 3. In the engine: runs against direct JavaScript, compiles against the
# tokenizer.
for session in $(seq 1 "$SESSIONS"); do
  step "6-engine-$session.txt" "in-engine runs, session $session" bash "$AFTER_TREE/bench/run/run.sh" "$BUILD" --engine
  [ -z "$BEFORE" ] || step "6-engine-before-$session.txt" "in-engine runs, before build, session $session" \
      bash "$BEFORE_TREE/bench/run/run.sh" "$BEFORE" --engine ||
    step "6-engine-before-$session.txt" "in-engine runs, before build, session $session, with the before source folder's own run.sh" \
      bash "$(source_of "$BEFORE")/bench/run/run.sh" "$BEFORE" --quick
done
for session in $(seq 1 "$SESSIONS"); do
  step "7-compile-$session.txt" "in-engine compile, session $session" bash "$AFTER_TREE/bench/compile/run.sh" "$BUILD"
  [ -z "$BEFORE" ] || before_step "7-compile-before-$session.txt" "in-engine compile, before build, session $session" \
    bench/compile/run.sh "$BEFORE"
done

node "$ROOT/bench/run/all-summary.mjs" "$OUT" > "$OUT/summary.md"
echo "outputs in $OUT, tables in $OUT/summary.md"
