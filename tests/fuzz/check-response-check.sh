#!/usr/bin/env bash
# The response check of the fuzz targets against real and broken lines:
# every expected response of the end-to-end cases passes it, and each broken
# line below is refused. (A check that let everything through would make
# every fuzz run pass.) And the targets' JSON writer against the engine's
# canonical rule: every end-to-end request that the entry module reads as
# canonical (its response is not NATIVE_REQUEST) is written back unchanged.
#
#   tests/fuzz/check-response-check.sh QUELT_RESPONSE_CHECK
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CHECK=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0

for expected in "$ROOT"/tests/e2e/cases/*/expected.txt; do
  problem=$("$CHECK" "$expected" 0)
  if [ -n "$problem" ]; then
    echo "FAIL $(basename "$(dirname "$expected")"): a real response refused: $problem"
    failed=$((failed + 1))
  fi
done

for request in "$ROOT"/tests/e2e/cases/*/request.json; do
  case_dir=$(dirname "$request")
  grep -q '"NATIVE_REQUEST"' "$case_dir/expected.txt" && continue
  problem=$("$CHECK" --round-trip "$request")
  if [ -n "$problem" ]; then
    echo "FAIL $(basename "$case_dir"): a canonical request $problem"
    failed=$((failed + 1))
  fi
done

# Texts in JSON.stringify's form come back unchanged; other spellings of the
# same value do not.
canonical=('["\u0000\b\t\n\f\r\"\\/é\ud800𝄞\udc00x"]' '{"a":[1,-0.5,1e+21,true,null,{}],"":""}')
other=('["\u00e9"]' '["\/"]' '["\uD800"]' '["\ud834\udd1e"]' '[1, 2]' '{"a":1 }')
for text in "${canonical[@]}"; do
  printf '%s' "$text" >"$WORK/doc"
  problem=$("$CHECK" --round-trip "$WORK/doc")
  [ -z "$problem" ] || { echo "FAIL canonical text $text: $problem"; failed=$((failed + 1)); }
done
for text in "${other[@]}"; do
  printf '%s' "$text" >"$WORK/doc"
  [ -n "$("$CHECK" --round-trip "$WORK/doc")" ] || { echo "FAIL other spelling kept: $text"; failed=$((failed + 1)); }
done

HEAD='{"format":"quelt-native-project-json-v1","status":"error","profile":"closed-pure-native-project-macos-v1"'
OK='{"format":"quelt-native-project-json-v1","status":"ok","profile":"closed-pure-native-project-macos-v1"'
NOLOC='"location":null}}'
# Each line: a label, a tab, the response text (printf escapes: \n ends a line).
cases=$(cat <<CASES
no final line feed	$HEAD,"error":{"code":"SYNTAX","phase":"compile",$NOLOC
two lines	$HEAD,"error":{"code":"SYNTAX","phase":"compile",$NOLOC\n\n
space after a colon	$HEAD,"error":{"code": "SYNTAX","phase":"compile",$NOLOC\n
needless escape	$HEAD,"error":{"code":"SYNT\\\\u0041X","phase":"compile",$NOLOC\n
keys out of order	{"status":"error","format":"quelt-native-project-json-v1","profile":"closed-pure-native-project-macos-v1","error":{"code":"SYNTAX","phase":"compile",$NOLOC\n
other format	{"format":"quelt-native-project-json-v2","status":"error","profile":"closed-pure-native-project-macos-v1","error":{"code":"SYNTAX","phase":"compile",$NOLOC\n
unknown phase	$HEAD,"error":{"code":"SYNTAX","phase":"parse",$NOLOC\n
error payload with ok	$OK,"error":{"code":"SYNTAX","phase":"compile",$NOLOC\n
contract not an object	$OK,"contract":[]}\n
location keys out of order	$HEAD,"error":{"code":"SYNTAX","phase":"compile","location":{"offset":0,"path":null,"line":1,"column":1}}}\n
column zero	$HEAD,"error":{"code":"SYNTAX","phase":"compile","location":{"path":"a.quelt","offset":0,"line":1,"column":0}}}\n
fractional offset	$HEAD,"error":{"code":"SYNTAX","phase":"compile","location":{"path":"a.quelt","offset":1.5,"line":1,"column":1}}}\n
location outside compile	$HEAD,"error":{"code":"STEP_BUDGET","phase":"runtime","location":{"path":null,"offset":0,"line":1,"column":1}}}\n
host failure	$HEAD,"error":{"code":"NATIVE_HOST_FAILURE","phase":"host",$NOLOC\n
CASES
)
while IFS=$'\t' read -r label text; do
  printf "$text" >"$WORK/line"
  if [ -z "$("$CHECK" "$WORK/line" 0)" ]; then
    echo "FAIL broken line accepted: $label"
    failed=$((failed + 1))
  fi
done <<<"$cases"

# The host's timeout envelope is a sound answer.
printf '%s,"error":{"code":"NATIVE_TIMEOUT","phase":"host",%s\n' "$HEAD" "$NOLOC" >"$WORK/line"
[ -z "$("$CHECK" "$WORK/line" 0)" ] || { echo "FAIL timeout envelope refused"; failed=$((failed + 1)); }

# A sound line with a failed write (exit status 1) is refused too.
printf '%s,"error":{"code":"SYNTAX","phase":"compile",%s\n' "$HEAD" "$NOLOC" >"$WORK/line"
[ -z "$("$CHECK" "$WORK/line" 0)" ] || { echo "FAIL sound line refused"; failed=$((failed + 1)); }
[ -n "$("$CHECK" "$WORK/line" 1)" ] || { echo "FAIL exit status 1 accepted"; failed=$((failed + 1)); }

[ "$failed" -eq 0 ] && echo "response check: all cases behave"
[ "$failed" -eq 0 ]
