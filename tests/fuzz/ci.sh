#!/usr/bin/env bash
# The coverage-guided fuzz targets in the test command: builds build-fuzz
# (clang, sanitizers; installs nothing: scripts/setup.sh does), runs every
# stored reproducer through both targets, then each target briefly from the
# seed corpus, so that a regression on a known finding or a shallow new
# fault shows up.
#
#   tests/fuzz/ci.sh [--build DIR] [--time SECONDS_PER_TARGET]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fuzz-env.sh"

BUILD=$FUZZ_ROOT/build-fuzz
SECONDS_PER_TARGET=30
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --time) SECONDS_PER_TARGET=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--time SECONDS_PER_TARGET]" >&2; exit 2 ;;
  esac
done
command -v clang++ >/dev/null || { echo "fuzz: clang++ missing (scripts/setup.sh installs it)" >&2; exit 1; }

fuzz_build "$BUILD"
fuzz_seeds "$BUILD"
status=0

# Stored reproducers: each file is run once (no fuzzing).
run_files() {  # run_files TARGET FILE...
  local target=$1
  shift
  [ $# -gt 0 ] || return 0
  local options
  mapfile -t options < <(fuzz_options "$target")
  if "$BUILD/quelt-fuzz-$target" "${options[@]}" -runs=1 "$@" >"$BUILD/ci-$target-reproducers.log" 2>&1; then
    echo "fuzz: $target: $# reproducers pass"
  else
    echo "fuzz: $target: a reproducer fails (log: $BUILD/ci-$target-reproducers.log)"
    tail -n 30 "$BUILD/ci-$target-reproducers.log"
    status=1
  fi
}
shopt -s nullglob
run_files request "$FUZZ_DIR"/reproducers/*.json
run_files direct "$FUZZ_DIR"/reproducers/direct/*

# Brief fuzzing from the seeds, in a fresh corpus folder each time.
for target in "${FUZZ_TARGETS[@]}"; do
  corpus=$BUILD/ci-corpus/$target
  rm -rf "$corpus" "$BUILD/ci-findings/$target"
  mkdir -p "$corpus" "$BUILD/ci-findings/$target"
  mapfile -t options < <(fuzz_options "$target")
  if "$BUILD/quelt-fuzz-$target" "${options[@]}" -max_total_time="$SECONDS_PER_TARGET" \
      -artifact_prefix="$BUILD/ci-findings/$target/" "$corpus" "$BUILD/seeds/$target" >"$BUILD/ci-$target.log" 2>&1; then
    echo "fuzz: $target: $(grep -E '^#[0-9]+.*DONE' "$BUILD/ci-$target.log" | tail -n 1)"
  else
    echo "fuzz: $target: FAULT (log: $BUILD/ci-$target.log, input in $BUILD/ci-findings/$target/)"
    grep -v -E '^#[0-9]+' "$BUILD/ci-$target.log" | tail -n 40
    status=1
  fi
done
exit "$status"
