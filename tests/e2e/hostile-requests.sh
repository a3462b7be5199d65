#!/usr/bin/env bash
# Writes hostile requests for the end-to-end tests: large, deeply nested or
# slow-to-read texts that are generated here rather than stored.
#
#   tests/e2e/hostile-requests.sh KIND SIZE > request.json
#
# KIND is one of
#   chains-in-inputs, chains-in-budget, chains-in-sources
#                     sibling array chains, each DEPTH levels deep (default
#                     4000; CHAIN_DEPTH
#                     overrides it), filling the request up to SIZE bytes in
#                     the named member
#   long-decimal      a source whose Float literal is "1." + SIZE zeros + "1"
#   many-keys         a valid check request whose one Record input has as many
#                     distinct keys as fit in SIZE bytes, padded to exactly
#                     SIZE bytes
set -eu

FORMAT=quelt-native-project-json-v1
KIND=$1
SIZE=$2

# repeat TEXT COUNT: TEXT written COUNT times.
repeat() {
  local text=$1 count=$2
  [ "$count" -gt 0 ] || return 0
  yes "$text" | head -n "$count" | tr -d '\n'
}

digest() {
  printf '%s' "$1" | sha256sum | cut -c1-64
}

# The sources member for one source text (ASCII, no quotation marks or
# backslashes) at main.quelt.
sources_of() {
  printf '{"main.quelt":{"source":"%s","sha256":"%s"}' "$1" "$(digest "$1")"
}

# A run of sibling chains [[...]],[[...]] of about SIZE bytes in total.
chains() {
  local depth=${CHAIN_DEPTH:-4000} size=$1
  local chain
  chain="$(repeat '[' "$depth")$(repeat ']' "$depth")"
  local count=$(( size / (2 * depth + 1) ))
  [ "$count" -ge 1 ] || count=1
  repeat "$chain," $((count - 1))
  printf '%s' "$chain"
}

PURE="brindlet m { input a: Int output a }"

case "$KIND" in
  chains-in-inputs)
    printf '{"format":"%s","operation":"check","entry":"main.quelt","sources":%s},"inputs":[' "$FORMAT" "$(sources_of "$PURE")"
    chains "$SIZE"
    printf '],"budget":{}}'
    ;;
  chains-in-budget)
    printf '{"format":"%s","operation":"check","entry":"main.quelt","sources":%s},"inputs":[],"budget":{"maxSteps":[' "$FORMAT" "$(sources_of "$PURE")"
    chains "$SIZE"
    printf ']}}'
    ;;
  chains-in-sources)
    printf '{"format":"%s","operation":"check","entry":"main.quelt","sources":%s,"x.quelt":[' "$FORMAT" "$(sources_of "$PURE")"
    chains "$SIZE"
    printf ']},"inputs":[],"budget":{}}'
    ;;
  long-decimal)
    source="brindlet m { input a: Float = 1.$(repeat 0 "$SIZE")1 output a }"
    printf '{"format":"%s","operation":"check","entry":"main.quelt","sources":%s},"inputs":[],"budget":{}}' "$FORMAT" "$(sources_of "$source")"
    ;;
  many-keys)
    source="brindlet m { input a: Record output a }"
    head=$(printf '{"format":"%s","operation":"check","entry":"main.quelt","sources":%s},"inputs":[["a",{"tag":"record","entries":[' "$FORMAT" "$(sources_of "$source")")
    tail=']}]],"budget":{}}'
    # Entries ["k0000000",{"tag":"null"}] with their commas; the last key is
    # lengthened so that the request has exactly SIZE bytes.
    unit=$(printf '["k%07d",{"tag":"null"}],' 0)
    room=$(( SIZE - ${#head} - ${#tail} ))
    count=$(( room / ${#unit} ))
    key_length=$(( room - (count - 1) * ${#unit} - (${#unit} - 1 - 8) ))
    printf '%s' "$head"
    seq -f '["k%07g",{"tag":"null"}],' 0 $((count - 2)) | tr -d '\n'
    printf '["%s",{"tag":"null"}]' "$(repeat z "$key_length")"
    printf '%s' "$tail"
    ;;
  *)
    echo "hostile-requests.sh: unknown kind $KIND" >&2
    exit 2
    ;;
esac
