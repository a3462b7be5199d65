#!/usr/bin/env bash
# Runs every example of the language guide with the `quelt` CLI and compares
# the result with what the guide says it is.
#   tests/docs/run-guide.sh [--through-native] QUELT GUIDE.md [QUELT_NATIVE]
# With --through-native every program goes through the embedding executable
# instead (`quelt request | quelt-native | quelt decode`), so the two
# executables are held to the same results; console sessions are left to the
# direct run.
# Cases are cut out of the guide by extract-examples.awk. An `output` case
# must print exactly its expected line; an `error` case must exit non-zero
# and name its code; a `console` case runs each `$ ...` line from the
# repository root (with `quelt` and `quelt-native` standing for the
# executables under test) and must print exactly the lines that follow it.
set -uo pipefail
THROUGH_NATIVE=0
if [ "${1:-}" = --through-native ]; then THROUGH_NATIVE=1; shift; fi
QUELT=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
GUIDE=$2
NATIVE=${3:-$(dirname "$QUELT")/quelt-native}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

awk -v OUT="$WORK" -f "$HERE/extract-examples.awk" "$GUIDE"
failures=0
if [ -s "$WORK/problems" ]; then
  cat "$WORK/problems"
  failures=$((failures + $(wc -l < "$WORK/problems")))
fi

fail() { # case-dir, message, actual-output-file
  echo "FAIL $GUIDE:$(cat "$1/line"): $2"
  [ -n "${3:-}" ] && head -n 12 "$3" | sed "s/^/  | /"
  failures=$((failures + 1))
}

run_example() { # case-dir
  local case=$1 args=("$1" --entry main.quelt) status
  [ -f "$case/inputs.json" ] && args+=(--inputs "$case/inputs.json")
  [ -f "$case/budget.json" ] && args+=(--budget "$(tr -d '\n' < "$case/budget.json")")
  if [ $THROUGH_NATIVE -eq 1 ]; then
    "$QUELT" request "${args[@]}" 2> "$case/stderr" | "$NATIVE" | "$QUELT" decode "$case" --entry main.quelt > "$case/stdout" 2>> "$case/stderr"
  else
    "$QUELT" run "${args[@]}" > "$case/stdout" 2> "$case/stderr"
  fi
  status=$?
  case $(cat "$case/kind") in
    output)
      if [ $status -ne 0 ]; then
        cat "$case/stderr" >> "$case/stdout"
        fail "$case" "exit status $status, expected output" "$case/stdout"
      elif ! cmp -s "$case/stdout" "$case/expected"; then
        fail "$case" "output differs from the guide ($(tr -d '\n' < "$case/expected"))" "$case/stdout"
      fi ;;
    error)
      local code
      code=$(head -n 1 "$case/expected" | tr -d ' \r')
      cat "$case/stderr" >> "$case/stdout"
      if [ $status -eq 0 ]; then
        fail "$case" "ran without error, expected $code" "$case/stdout"
      elif ! grep -Eq "(^|[^A-Z_])${code}([^A-Z_]|$)" "$case/stdout"; then
        fail "$case" "did not fail with $code" "$case/stdout"
      fi ;;
  esac
}

quelt() { "$QUELT" "$@"; }
quelt-native() { "$NATIVE" "$@"; }

run_console() { # case-dir: "$ COMMAND" lines, each followed by its stdout
  local case=$1 command="" expected="$1/console-expected" actual="$1/console-actual"
  : > "$expected"; : > "$actual"
  flush() {
    [ -z "$command" ] && return
    (cd "$ROOT" && eval "$command") >> "$actual" 2>&1
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [ "${line#\$ }" != "$line" ]; then
      flush
      command=${line#\$ }
    else
      printf '%s\n' "$line" >> "$expected"
    fi
  done < "$case/session"
  flush
  cmp -s "$expected" "$actual" || { diff "$expected" "$actual" > "$case/diff"; fail "$case" "console output differs" "$case/diff"; }
}

total=0
for case in "$WORK"/[0-9]*; do
  [ -f "$case/kind" ] || continue
  total=$((total + 1))
  if [ "$(cat "$case/kind")" != console ]; then run_example "$case"
  elif [ $THROUGH_NATIVE -eq 0 ]; then run_console "$case"
  else total=$((total - 1)); fi
done
echo "$total examples, $failures failed"
[ $failures -eq 0 ]
