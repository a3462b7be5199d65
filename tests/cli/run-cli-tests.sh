#!/usr/bin/env bash
# Tests of the developer CLI `quelt`, run from the repository root:
#   tests/cli/run-cli-tests.sh QUELT QUELT_NATIVE QUELT_REQUEST
#
# 1. Cases: each folder under tests/cli/cases/ holds `cmd` (the arguments of
#    quelt as shell words; $CASE is the case folder), `status` (the expected
#    exit status), and optionally `stdin`, `stdout` and `stderr` (the exact
#    expected streams; a stream without a file is not compared).
# 2. Every example project examples/NAME/ with an expected.json: `quelt run`
#    and `quelt request | quelt-native | quelt decode` both print exactly it.
# 3. `quelt request` writes exactly what quelt-request writes, for every
#    example and case project; every command answers --help.
# 4. Every code the units and the host can raise (string literals of the
#    form "UPPER_CASE" in quelt/compiler, project, runtime, entry and the
#    host's envelopes) has an explanation, and each explanation's example
#    program, run by quelt, fails with that very code.
set -uo pipefail
QUELT=$1
NATIVE=$2
REQUEST_TOOL=$3
ROOT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
passed=0

fail() {
  echo "FAIL $1"
  [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/  /'
  failures=$((failures + 1))
}

# Compares a produced stream with the expected file, if there is one.
same() {
  local expected=$1 actual=$2
  [ -f "$expected" ] || return 0
  cmp -s "$expected" "$actual"
}

run_case() {
  local dir=$1 name
  name=cases/$(basename "$dir")
  local CASE=${dir#"$ROOT"/}
  local words
  words=$(sed "s|\\\$CASE|$CASE|g" "$dir/cmd")
  eval "set -- $words"
  local input=/dev/null
  [ -f "$dir/stdin" ] && input=$dir/stdin
  "$QUELT" "$@" < "$input" > "$WORK/out" 2> "$WORK/err"
  local status=$?
  local expected_status
  expected_status=$(cat "$dir/status")
  if [ "$status" != "$expected_status" ]; then
    fail "$name" "exit status $status, expected $expected_status"$'\n'"$(cat "$WORK/err")"
  elif ! same "$dir/stdout" "$WORK/out"; then
    fail "$name" "stdout differs:"$'\n'"$(diff "$dir/stdout" "$WORK/out")"
  elif ! same "$dir/stderr" "$WORK/err"; then
    fail "$name" "stderr differs:"$'\n'"$(diff "$dir/stderr" "$WORK/err")"
  else
    passed=$((passed + 1))
  fi
}

for dir in "$ROOT"/tests/cli/cases/*/; do
  run_case "${dir%/}"
done

# --- examples through both executables ---------------------------------------
for dir in "$ROOT"/examples/*/; do
  dir=${dir%/}
  [ -f "$dir/expected.json" ] || continue
  name=examples/$(basename "$dir")
  inputs=()
  [ -f "$dir/inputs.json" ] && inputs=(--inputs "$dir/inputs.json")
  "$QUELT" run "$dir" "${inputs[@]}" > "$WORK/run" 2> "$WORK/err"
  if ! cmp -s "$dir/expected.json" "$WORK/run"; then
    fail "$name (quelt run)" "$(diff "$dir/expected.json" "$WORK/run"; cat "$WORK/err")"
    continue
  fi
  "$QUELT" request "$dir" "${inputs[@]}" | "$NATIVE" | "$QUELT" decode "$dir" > "$WORK/decoded" 2> "$WORK/err"
  if ! cmp -s "$dir/expected.json" "$WORK/decoded"; then
    fail "$name (quelt request | quelt-native | quelt decode)" "$(diff "$dir/expected.json" "$WORK/decoded"; cat "$WORK/err")"
    continue
  fi
  passed=$((passed + 1))
done

# --- quelt request against quelt-request; --help ------------------------------
for dir in "$ROOT"/examples/*/ "$ROOT"/tests/cli/cases/*/project/; do
  dir=${dir%/}
  [ -f "$dir/main.quelt" ] || continue
  "$REQUEST_TOOL" --operation check --entry main.quelt "$dir" > "$WORK/tool"
  "$QUELT" request "$dir" --operation check > "$WORK/cli"
  if cmp -s "$WORK/tool" "$WORK/cli"; then passed=$((passed + 1)); else fail "request ${dir#"$ROOT"/}" "differs from quelt-request"; fi
done
for command in check run explain request decode; do
  "$QUELT" "$command" --help > "$WORK/help" 2>&1
  status=$?
  if [ "$status" = 0 ] && head -1 "$WORK/help" | grep -q "^usage: quelt $command"; then
    passed=$((passed + 1))
  else
    fail "quelt $command --help" "status $status: $(head -1 "$WORK/help")"
  fi
done

# quelt-native keeps its silence beside the CLI: an argument is answered by
# the request envelope, with nothing on standard error.
"$NATIVE" --help < /dev/null > "$WORK/out" 2> "$WORK/err"
envelope='{"format":"quelt-native-project-json-v1","status":"error","profile":"closed-pure-native-project-macos-v1","error":{"code":"NATIVE_REQUEST","phase":"request","location":null}}'
if [ "$(cat "$WORK/out")" = "$envelope" ] && [ ! -s "$WORK/err" ]; then
  passed=$((passed + 1))
else
  fail "quelt-native --help" "$(cat "$WORK/out" "$WORK/err")"
fi

# --- the catalogue of codes ----------------------------------------------------
"$QUELT" explain --list | cut -f1 | sort > "$WORK/explained"
{
  grep -rhoE '"[A-Z][A-Z0-9]*(_[A-Z0-9]+)*"' quelt/compiler quelt/project quelt/runtime quelt/entry \
    quelt/compiler.mjs quelt/project.mjs quelt/runtime.mjs quelt/native-entry.mjs
  grep -rhoE '"NATIVE_[A-Z_]+"' host/*.cpp
} | tr -d '"' | sort -u > "$WORK/raised"
# Upper-case literals of the units that are not codes.
grep -vxE 'OK|NFC' "$WORK/raised" > "$WORK/codes"
missing=$(comm -23 "$WORK/codes" "$WORK/explained")
if [ -n "$missing" ]; then fail "explain covers every code" "no explanation for: $(echo $missing)"; else passed=$((passed + 1)); fi

while read -r code; do
  rm -rf "$WORK/example" && mkdir -p "$WORK/example"
  "$QUELT" explain "$code" --example > "$WORK/example/main.quelt"
  [ -s "$WORK/example/main.quelt" ] || continue
  got=$("$QUELT" run "$WORK/example" --json 2>/dev/null | sed -n 's/^{"status":"error","error":{"code":"\([A-Z_0-9]*\)".*/\1/p')
  if [ "$got" != "$code" ]; then
    fail "explain $code: the example program" "it gave ${got:-no fault}"
  else
    passed=$((passed + 1))
  fi
done < "$WORK/explained"

echo "cli tests: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
