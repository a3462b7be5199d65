#!/usr/bin/env bash
# Builds the seed corpora of the two libFuzzer targets from the end-to-end
# cases, the example projects and the stored reproducers (nothing of it is
# stored in the repository).
#
#   tests/fuzz/make-corpus.sh QUELT_REQUEST OUT_DIR
#
# OUT_DIR/request/  whole requests: every case's request.json, the request
#                   that quelt-request builds for every case's project/, and
#                   a check and a run request for every example
# OUT_DIR/direct/   inputs of quelt-fuzz-direct: every .quelt file and every
#                   quelt block of the language guide once in the compile
#                   and the execute mode (first byte 0 and 2), and every
#                   multi-file project as one input of the project mode
#                   (first byte 1; "@@ path" lines start files, the entry
#                   first)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 QUELT_REQUEST OUT_DIR" >&2; exit 2; }
REQUEST_TOOL=$1
OUT=$2
MAX_BYTES=65536
mkdir -p "$OUT/request" "$OUT/direct"

count=0
keep_request() {  # keep_request NAME FILE: stored when small enough
  local size
  size=$(wc -c <"$2")
  if [ "$size" -gt 0 ] && [ "$size" -le "$MAX_BYTES" ]; then
    cp "$2" "$OUT/request/$1"
    count=$((count + 1))
  fi
}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

# A project folder as one input of the direct target: the entry first.
project_input() {  # project_input DIR ENTRY OUT_FILE
  local dir=$1 entry=$2 out=$3 file rel
  {
    printf '\001'
    cat "$dir/$entry"
    (cd "$dir" && find . -name '*.quelt' | sed 's|^\./||' | LC_ALL=C sort) | while read -r rel; do
      [ "$rel" = "$entry" ] && continue
      printf '\n@@ %s\n' "$rel"
      cat "$dir/$rel"
    done
  } >"$out"
}

for case_dir in "$ROOT"/tests/e2e/cases/*/; do
  name=$(basename "$case_dir")
  [ -f "$case_dir/args" ] && continue
  if [ -f "$case_dir/request.json" ]; then
    keep_request "e2e-$name" "$case_dir/request.json"
  elif [ -f "$case_dir/request.args" ] && [ -d "$case_dir/project" ]; then
    mapfile -t args <"$case_dir/request.args"
    if "$REQUEST_TOOL" "${args[@]}" "$case_dir/project" >"$tmp" 2>/dev/null; then
      keep_request "e2e-$name" "$tmp"
    fi
    entry=""
    for ((k = 0; k < ${#args[@]}; k++)); do
      [ "${args[$k]}" = "--entry" ] && entry=${args[$((k + 1))]}
    done
    if [ -n "$entry" ] && [ -f "$case_dir/project/$entry" ]; then
      project_input "$case_dir/project" "$entry" "$OUT/direct/project-$name"
    fi
  fi
done

for example in "$ROOT"/examples/*/; do
  name=$(basename "$example")
  [ -f "$example/main.quelt" ] || continue
  for operation in check run; do
    if "$REQUEST_TOOL" --operation "$operation" --entry main.quelt "$example" >"$tmp" 2>/dev/null; then
      keep_request "example-$name-$operation" "$tmp"
    fi
  done
  project_input "$example" main.quelt "$OUT/direct/project-example-$name"
done

for reproducer in "$ROOT"/tests/fuzz/reproducers/*.json; do
  [ -f "$reproducer" ] && keep_request "reproducer-$(basename "$reproducer" .json)" "$reproducer"
done
for reproducer in "$ROOT"/tests/fuzz/reproducers/direct/*; do
  [ -f "$reproducer" ] && cp "$reproducer" "$OUT/direct/reproducer-$(basename "$reproducer")"
done

sources=0
while IFS= read -r -d '' file; do
  sources=$((sources + 1))
  for mode in 0 2; do
    { printf "\\00$mode"; cat "$file"; } >"$OUT/direct/source-$sources-$mode"
  done
done < <(find "$ROOT/tests/e2e/cases" "$ROOT/examples" -name '*.quelt' -print0 | LC_ALL=C sort -z)

# The guide's quelt blocks (each one a module, or a library file).
if [ -f "$ROOT/docs/language.md" ]; then
  awk -v out="$OUT/direct" '
    /^```quelt/ { inside = 1; blocks += 1; text = ""; next }
    /^```/ && inside { inside = 0; for (mode = 0; mode <= 2; mode += 2) {
        file = sprintf("%s/guide-%d-%d", out, blocks, mode); printf "%c%s", mode, text > file; close(file) } next }
    inside { text = text $0 "\n" }
  ' "$ROOT/docs/language.md"
fi

echo "corpus: $count requests, $(ls "$OUT/direct" | wc -l) direct inputs in $OUT"
