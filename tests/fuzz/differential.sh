#!/usr/bin/env bash
# Differential campaign: every request of several corpora goes through two
# builds of quelt-native (typically this tree and the commit before a round
# of speed work), and the response bytes, the exit status and standard error
# must be the same. A tool for rounds of speed work, not part of the tests.
#
#   tests/fuzz/differential.sh BUILD BEFORE_BUILD [--count N] [--seed S]
#                              [--jobs J] [--sweep-max M] [--only SOURCES]
#                              [--keep DIR] [--bases "FILE..."]
#
# Sources (--only takes a space-separated subset, all by default):
#   corpus    build-fuzz/corpus/request (the coverage-guided corpus), when present
#   e2e       tests/e2e/cases (request.json, or project/ + request.args)
#   repro     tests/fuzz/reproducers/*.json
#   examples  examples/*: "check", and "run" on inputs.json (BUILD/quelt request)
#   random    N requests of request-fuzz-lib.mjs (differential-requests.mjs)
#   functions N "run" requests whose random expressions are function bodies
#             called by each, filter, sortBy, fold and repeat
#   mutate    N mutations of each bench request (build/bench-run/*.request.json,
#             written by bench/run/requests.sh), or of the --bases requests
#   sweep     for every "run" among the selected random, functions and mutate
#             requests (the mutate bases, not the mutations): maxSteps
#             from 1 up to two past the step count the run needs (found on
#             BEFORE_BUILD); above --sweep-max (default 2000) steps, the first
#             and last 150 budgets and 40 spread between them; and, for a
#             run that answers, maxOutputBytes of 1 and around the least that
#             lets it answer
#
# --count N   random and functions requests, and mutations per bench request
#             (default 500)
# --seed S    seed of the generated requests (default 1)
# --jobs J    requests run side by side (default 2)
# --keep DIR  keep the generated requests and the differences in DIR
# --bases "FILE..."  the requests that mutate starts from, instead of the
#             bench requests (canonical or not: each is parsed and written
#             again)
#
# A difference is written to DIR/differences/ (the request, both responses)
# and listed at the end; the exit status is 1 when there is one. A response
# that differs where one side answered NATIVE_TIMEOUT (the host's 20 s
# deadline on a loaded machine) or DEADLINE (a run's own deadlineMs, which
# requests may set to 1 ms) is run again, up to three times, before it counts.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

usage() {
  echo "usage: $0 BUILD BEFORE_BUILD [--count N] [--seed S] [--jobs J] [--sweep-max M] [--only SOURCES] [--keep DIR] [--bases \"FILE...\"]" >&2
  exit 2
}

# One request through both executables: prints "same" or "differs".
if [ "${1:-}" = "--compare-one" ]; then
  new=$2 old=$3 out=$4 request=$5
  name=$(basename "$request" .json)
  run_both() {
    "$new" <"$request" >"$out/$name.new" 2>"$out/$name.new.err"
    echo "$?" >>"$out/$name.new"
    "$old" <"$request" >"$out/$name.old" 2>"$out/$name.old.err"
    echo "$?" >>"$out/$name.old"
    cmp -s "$out/$name.new" "$out/$name.old" && cmp -s "$out/$name.new.err" "$out/$name.old.err"
  }
  # A deadline (the host's, or a run's tiny deadlineMs) is a race with the
  # clock: such a difference counts only when it comes back three times.
  timed() { grep -qs -e '"code":"NATIVE_TIMEOUT"' -e '"code":"DEADLINE"' "$out/$name.new" "$out/$name.old"; }
  if run_both || { timed && run_both; } || { timed && run_both; } || { timed && run_both; }; then
    rm -f "$out/$name.new" "$out/$name.old" "$out/$name.new.err" "$out/$name.old.err"
    echo same
  else
    cp "$request" "$out/$name.json"
    echo "differs $name"
  fi
  exit 0
fi

# The campaign is one function, so that bash reads all of it before it runs:
# an edit of this file during a long run cannot change the run.
main() {
[ $# -ge 2 ] || usage
NEW=$(cd "$1" && pwd)/quelt-native
OLD=$(cd "$2" && pwd)/quelt-native
TOOL=$(cd "$1" && pwd)/quelt
shift 2
COUNT=500
SEED=1
JOBS=2
SWEEP_MAX=2000
ONLY="corpus e2e repro examples random functions mutate sweep"
KEEP=""
BASES=("$ROOT"/build/bench-run/*.request.json)
while [ $# -gt 0 ]; do
  case "$1" in
    --count) COUNT=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --sweep-max) SWEEP_MAX=$2; shift 2 ;;
    --only) ONLY=$2; shift 2 ;;
    --bases) read -r -d '' -a BASES <<<"$2"; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -x "$NEW" ] && [ -x "$OLD" ] || { echo "no quelt-native in both builds" >&2; exit 2; }

if [ -n "$KEEP" ]; then
  WORK=$KEEP
  rm -rf "$WORK/requests" "$WORK/differences"
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi
mkdir -p "$WORK/requests" "$WORK/differences"
DIFFS=$WORK/differences
: >"$WORK/results"

wanted() { [[ " $ONLY " == *" $1 "* ]]; }

# compare SOURCE FILE...: every file through both builds, results appended.
compare() {
  local source=$1
  shift
  [ $# -gt 0 ] || return 0
  local before
  before=$(wc -l <"$WORK/results")
  printf '%s\0' "$@" |
    xargs -0 -n 1 -P "$JOBS" bash "${BASH_SOURCE[0]}" --compare-one "$NEW" "$OLD" "$DIFFS" 2>/dev/null |
    sed "s/^/$source /" >>"$WORK/results"
  local after
  after=$(wc -l <"$WORK/results")
  echo "$source: $((after - before)) requests, $(tail -n $((after - before)) "$WORK/results" | grep -c ' differs ') differ"
}

# Copies a request file into the work folder under a unique name.
stage() {
  local source=$1 file=$2 name=$3
  mkdir -p "$WORK/requests/$source"
  cp "$file" "$WORK/requests/$source/$source-$name.json"
}

if wanted corpus && [ -d "$ROOT/build-fuzz/corpus/request" ]; then
  for file in "$ROOT"/build-fuzz/corpus/request/*; do stage corpus "$file" "$(basename "$file")"; done
fi

if wanted e2e; then
  for dir in "$ROOT"/tests/e2e/cases/*/; do
    name=$(basename "$dir")
    [ -f "$dir/args" ] && continue
    if [ -f "$dir/request.json" ]; then
      stage e2e "$dir/request.json" "$name"
    elif [ -d "$dir/project" ] && [ -f "$dir/request.args" ]; then
      mapfile -t request_args <"$dir/request.args"
      "$(dirname "$NEW")/quelt-request" "${request_args[@]}" "$dir/project" >"$WORK/tmp.json" 2>/dev/null &&
        stage e2e "$WORK/tmp.json" "$name"
    fi
  done
fi

if wanted repro; then
  for file in "$ROOT"/tests/fuzz/reproducers/*.json; do
    [ -f "$file" ] && stage repro "$file" "$(basename "$file" .json)"
  done
fi

if wanted examples; then
  for dir in "$ROOT"/examples/*/; do
    name=$(basename "$dir")
    [ -f "$dir/main.quelt" ] || continue
    "$TOOL" request "$dir" --operation check --entry main.quelt >"$WORK/tmp.json" 2>/dev/null &&
      stage examples "$WORK/tmp.json" "$name-check"
    inputs=()
    [ -f "$dir/inputs.json" ] && inputs=(--inputs "$dir/inputs.json")
    "$TOOL" request "$dir" --operation run --entry main.quelt "${inputs[@]}" >"$WORK/tmp.json" 2>/dev/null &&
      stage examples "$WORK/tmp.json" "$name-run"
  done
fi

GENERATED=$WORK/generated
rm -rf "$GENERATED"
if wanted random; then
  node "$ROOT/tests/fuzz/differential-requests.mjs" random "$SEED" "$COUNT" "$GENERATED" || exit 2
fi
if wanted functions; then
  node "$ROOT/tests/fuzz/differential-requests.mjs" functions "$SEED" "$COUNT" "$GENERATED" || exit 2
fi
if wanted mutate && [ -f "${BASES[0]}" ]; then
  node "$ROOT/tests/fuzz/differential-requests.mjs" mutate "$SEED" "$COUNT" "$GENERATED" "${BASES[@]}" || exit 2
elif wanted mutate; then
  echo "no bench requests: run bash bench/run/requests.sh BUILD first (mutations left out)" >&2
fi
if [ -d "$GENERATED" ]; then
  mkdir -p "$WORK/requests/random" "$WORK/requests/functions" "$WORK/requests/mutate"
  wanted random && find "$GENERATED" -maxdepth 1 -name 'random-*.json' -exec mv -t "$WORK/requests/random" {} +
  wanted functions && find "$GENERATED" -maxdepth 1 -name 'functions-*.json' -exec mv -t "$WORK/requests/functions" {} +
  wanted mutate && find "$GENERATED" -maxdepth 1 \( -name 'mutate-*.json' -o -name 'base-*.json' \) -exec mv -t "$WORK/requests/mutate" {} +
fi

for source in corpus e2e repro examples random functions mutate; do
  wanted "$source" && [ -d "$WORK/requests/$source" ] || continue
  mapfile -d '' files < <(find "$WORK/requests/$source" -name '*.json' -print0 | sort -z)
  compare "$source" "${files[@]}"
done

# ------------------------------------------------------------ step sweep

SWEEP_BUDGET='"budget":{"maxSteps":999999999}}'

# with_budget BASE MEMBERS: the base request with the budget {MEMBERS}.
with_budget() {
  local text
  text=$(cat "$1"; printf x)
  text=${text%x}
  printf '%s"budget":{%s}}' "${text%"$SWEEP_BUDGET"}" "$2"
}

# with_steps BASE N: the base request with the budget {"maxSteps":N}.
with_steps() { with_budget "$1" "\"maxSteps\":$2"; }

# needs_more BASE N: whether the run on BEFORE_BUILD stops for its step budget.
needs_more() {
  with_steps "$1" "$2" >"$WORK/step.json"
  "$OLD" <"$WORK/step.json" | grep -q '"code":"STEP_BUDGET"'
}

# with_bytes BASE N: the budget {"maxOutputBytes":N}.
with_bytes() { with_budget "$1" "\"maxOutputBytes\":$2"; }

# needs_bytes BASE N: whether the run on BEFORE_BUILD stops for its output budget.
needs_bytes() {
  with_bytes "$1" "$2" >"$WORK/step.json"
  "$OLD" <"$WORK/step.json" | grep -q '"code":"OUTPUT_BUDGET"'
}

# least BASE TEST: the least budget from 1 up for which TEST BASE N fails
# (bisection after doubling).
least() {
  local base=$1 test=$2 low high middle
  high=1
  while "$test" "$base" "$high" && [ "$high" -lt 999999999 ]; do high=$((high * 2)); done
  low=$((high / 2))
  while [ $((high - low)) -gt 1 ]; do
    middle=$(((low + high) / 2))
    if "$test" "$base" "$middle"; then low=$middle; else high=$middle; fi
  done
  echo "$high"
}

if wanted sweep && [ -d "$GENERATED/sweep" ]; then
  sweep_total=0
  for base in "$GENERATED"/sweep/*.json; do
    [ -f "$base" ] || continue
    name=$(basename "$base" .json)
    # The step count the run needs: the least budget that does not stop it.
    needs_more "$base" 999999999 && continue
    full=$(least "$base" needs_more)
    if [ "$full" -le "$SWEEP_MAX" ]; then
      budgets=$(seq 1 $((full + 2)))
    else
      budgets=$({ seq 1 150; seq $((full - 150)) $((full + 2)); seq 151 $(((full - 301) / 40 + 1)) $((full - 151)); } | sort -n -u)
    fi
    dir=$WORK/requests/sweep/$name
    mkdir -p "$dir"
    for steps in $budgets; do with_steps "$base" "$steps" >"$dir/$name-$steps.json"; done
    # The output budget around the least one that lets an answered run through.
    if ! needs_bytes "$base" 999999999 && grep -q '"status":"ok"' <("$OLD" <"$WORK/step.json"); then
      bytes=$(least "$base" needs_bytes)
      for size in 1 $((bytes - 1)) "$bytes" $((bytes + 1)); do
        [ "$size" -ge 1 ] && with_bytes "$base" "$size" >"$dir/$name-bytes-$size.json"
      done
    fi
    mapfile -d '' files < <(find "$dir" -name '*.json' -print0)
    before=$(grep -c ' differs ' "$WORK/results")
    compare "sweep" "${files[@]}" >/dev/null
    after=$(grep -c ' differs ' "$WORK/results")
    sweep_total=$((sweep_total + ${#files[@]}))
    [ "$after" -gt "$before" ] && echo "sweep $name ($full steps): $((after - before)) budgets differ"
    rm -rf "$dir"
  done
  echo "sweep: $sweep_total requests, $(grep -c '^sweep differs ' "$WORK/results") differ"
fi

total=$(wc -l <"$WORK/results")
differing=$(grep -c ' differs ' "$WORK/results")
echo "compared $total requests: $differing differ"
if [ "$differing" -gt 0 ]; then
  grep ' differs ' "$WORK/results" | head -n 50
  [ -n "$KEEP" ] && echo "requests and both responses in $DIFFS (NAME.json, NAME.new, NAME.old; the exit status is the last line)"
  exit 1
fi
}

main "$@"
