#!/usr/bin/env bash
# Runs one coverage-guided fuzz target (libFuzzer) for a given time, or the
# seeded fuzz of the test host.
#
#   tests/fuzz/run.sh request|direct [--time SECONDS] [--build DIR] [-- LIBFUZZER_ARGS...]
#   tests/fuzz/run.sh seeded [run-seeded.sh options]
#
# request  whole requests through the executable's path (quelt-fuzz-request)
# direct   sources and projects into compileModule, compileProject and
#          execute in one long-lived engine (quelt-fuzz-direct)
# seeded   the deterministic seeded fuzz inside the test host (run-seeded.sh)
#
# Builds DIR (default build-fuzz, clang) when needed. The corpus grows in
# DIR/corpus/TARGET and is kept between runs; it starts from the seeds that
# make-corpus.sh builds. A fault is written to DIR/findings/TARGET/ and ends
# the run with a non-zero status; turn it into a reproducer (README.md).
# Runs under nice -n 19: the machine is shared.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fuzz-env.sh"

[ $# -ge 1 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
TARGET=$1
shift
if [ "$TARGET" = seeded ]; then
  exec bash "$FUZZ_DIR/run-seeded.sh" "$@"
fi
case "$TARGET" in
  request|direct) ;;
  *) echo "unknown target $TARGET (request, direct or seeded)" >&2; exit 2 ;;
esac

SECONDS_TO_RUN=600
BUILD=$FUZZ_ROOT/build-fuzz
EXTRA=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) SECONDS_TO_RUN=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --) shift; EXTRA=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

fuzz_build "$BUILD"
fuzz_seeds "$BUILD"
mkdir -p "$BUILD/corpus/$TARGET" "$BUILD/findings/$TARGET"
mapfile -t OPTIONS < <(fuzz_options "$TARGET")
exec nice -n 19 "$BUILD/quelt-fuzz-$TARGET" "${OPTIONS[@]}" -max_total_time="$SECONDS_TO_RUN" \
  -artifact_prefix="$BUILD/findings/$TARGET/" "${EXTRA[@]}" "$BUILD/corpus/$TARGET" "$BUILD/seeds/$TARGET"
