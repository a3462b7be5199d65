# Shared by run.sh and ci.sh (sourced): the fuzz build folder, its set-up and
# the libFuzzer options of each target.

FUZZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
FUZZ_DIR=$FUZZ_ROOT/tests/fuzz
FUZZ_TARGETS=(request direct)

# Configures (once) and builds the fuzz targets and quelt-request in $1.
fuzz_build() {
  local build=$1
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$FUZZ_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUELT_FUZZ=ON \
      -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF -DQUELT_STATIC=OFF >/dev/null
  fi
  cmake --build "$build" -j2 --target quelt-fuzz-request quelt-fuzz-direct quelt-request
}

# The seed corpora in $1/seeds (rebuilt every time: cheap, and follows the cases).
fuzz_seeds() {
  local build=$1
  rm -rf "$build/seeds"
  bash "$FUZZ_DIR/make-corpus.sh" "$build/quelt-request" "$build/seeds" >/dev/null
}

# libFuzzer options for target $1. -timeout is wall-clock time, generous
# because the runs are niced on a shared machine: a whole request may run up
# to its 20 s deadline; the direct target limits each call to 10 s of
# processor time itself. The direct target keeps one engine whose memory
# stays reachable between inputs, so leak checks after each input only cost
# time there.
fuzz_options() {
  local common=(-dict="$FUZZ_DIR/quelt.dict" -max_len=65536 -rss_limit_mb=4096 -print_final_stats=1)
  case "$1" in
    request) printf '%s\n' "${common[@]}" -timeout=90 ;;
    direct) printf '%s\n' "${common[@]}" -timeout=60 -detect_leaks=0 ;;
  esac
}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
