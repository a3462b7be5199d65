#!/usr/bin/env bash
# Pipes every stored reproducer request (tests/fuzz/reproducers/*.json)
# through quelt-native: each must give one sound response line
# (quelt-response-check) and nothing on standard error; when NAME.expected
# exists beside NAME.json, the line must equal it byte for byte.
#
#   tests/fuzz/check-reproducers.sh QUELT_NATIVE QUELT_RESPONSE_CHECK
set -uo pipefail
DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/reproducers
[ $# -eq 2 ] || { echo "usage: $0 QUELT_NATIVE QUELT_RESPONSE_CHECK" >&2; exit 2; }
NATIVE=$1
CHECK=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
passed=0
failed=0
for request in "$DIR"/*.json; do
  [ -f "$request" ] || continue
  name=$(basename "$request" .json)
  "$NATIVE" <"$request" >"$WORK/out" 2>"$WORK/err"
  status=$?
  problem=$("$CHECK" "$WORK/out" "$status")
  if [ -z "$problem" ] && [ -s "$WORK/err" ]; then problem="standard error: $(head -c 300 "$WORK/err")"; fi
  if [ -z "$problem" ] && [ -f "$DIR/$name.expected" ] && ! cmp -s "$DIR/$name.expected" "$WORK/out"; then
    problem="response differs from $name.expected: $(head -c 300 "$WORK/out")"
  fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: $problem"
  fi
done
echo "reproducers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
