#!/usr/bin/env bash
# Checks that every example project under DIR is complete: main.quelt, a
# README.md, inputs.json holding one plain JSON object, and expected.json
# holding exactly one line (the stdout of `quelt run`), ending in a line feed.
#   tests/docs/check-examples.sh DIR
set -uo pipefail
failures=0
count=0
complain() { echo "FAIL $1: $2"; failures=$((failures + 1)); }
for example in "$1"/*/; do
  example=${example%/}
  count=$((count + 1))
  for file in main.quelt README.md inputs.json expected.json; do
    [ -s "$example/$file" ] || complain "$example" "missing $file"
  done
  if [ -s "$example/inputs.json" ]; then
    first=$(tr -d ' \t\r\n' < "$example/inputs.json" | head -c 1)
    [ "$first" = "{" ] || complain "$example" "inputs.json is not a plain JSON object"
    grep -q '"tag"' "$example/inputs.json" && complain "$example" "inputs.json holds tagged transport nodes, not plain JSON"
  fi
  if [ -s "$example/expected.json" ]; then
    [ "$(wc -l < "$example/expected.json")" -eq 1 ] && [ "$(tail -c 1 "$example/expected.json" | od -An -c | tr -d ' ')" = '\n' ] \
      || complain "$example" "expected.json must be exactly one line ending in a line feed"
    [ "$(head -c 1 "$example/expected.json")" = "{" ] || complain "$example" "expected.json is not one JSON object"
  fi
done
echo "$count examples, $failures problems"
[ "$count" -gt 0 ] && [ $failures -eq 0 ]
