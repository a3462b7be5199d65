# Splits the language guide into runnable cases under OUT (set with -v).
#
# A case is one or more ```quelt blocks (an info string `quelt PATH` puts a
# library file at PATH; `quelt` alone, or `quelt main.quelt`, is the entry and
# closes the project), then optionally a ```json inputs block (plain JSON
# inputs) and a ```json budget block, then exactly one expectation: a
# ```json output block (the exact stdout of `quelt run`) or a ```text error
# block (the diagnostic code the run must fail with).  A ```console block
# holds `$ quelt ...` commands, each followed by its exact stdout.
#
# Every case becomes OUT/NNN/ with the project files, `kind` (output, error or
# console), `line` (where the case starts in the guide) and its expectation.
# Malformed structure (an entry without an expectation, an expectation without
# an entry) is written to OUT/problems, one line each.

function problem(text) { print FILENAME ":" NR ": " text >> (OUT "/problems"); }
function dir() { return OUT "/" sprintf("%03d", cases); }
function open_case() {
  cases += 1;
  system("mkdir -p '" dir() "'");
  print NR > (dir() "/line"); close(dir() "/line");
  state = "files";
}
function write_block(path,   i) {
  for (i = 1; i <= count; i++) print body[i] > path;
  if (count == 0) printf "" > path;
  close(path);
}
function finish_block(   word, path, parent) {
  split(info, word, " ");
  if (word[1] == "quelt") {
    if (state == "awaiting") problem("the example before this block has no expected result");
    if (state != "files") open_case();
    path = (word[2] == "") ? "main.quelt" : word[2];
    parent = path; sub(/\/[^\/]*$/, "", parent);
    if (parent != path) system("mkdir -p '" dir() "/" parent "'");
    write_block(dir() "/" path);
    if (path == "main.quelt") state = "awaiting";
  } else if (word[1] == "json" && (word[2] == "inputs" || word[2] == "budget")) {
    if (state != "awaiting") problem(word[2] " block without an example before it");
    else write_block(dir() "/" word[2] ".json");
  } else if ((word[1] == "json" && word[2] == "output") || (word[1] == "text" && word[2] == "error")) {
    if (state != "awaiting") problem("expected result without an example before it");
    else {
      write_block(dir() "/expected");
      print (word[2] == "output" ? "output" : "error") > (dir() "/kind"); close(dir() "/kind");
      state = "";
    }
  } else if (word[1] == "console") {
    if (state == "awaiting") problem("the example before this block has no expected result");
    open_case();
    write_block(dir() "/session");
    print "console" > (dir() "/kind"); close(dir() "/kind");
    state = "";
  }
}
BEGIN { cases = 0; state = ""; fence = ""; }
{
  if (fence == "") {
    if (match($0, /^```+/)) {
      fence = substr($0, 1, RLENGTH);
      info = substr($0, RLENGTH + 1);
      gsub(/^[ \t]+|[ \t]+$/, "", info);
      count = 0;
    }
  } else if ($0 == fence) {
    fence = "";
    finish_block();
  } else {
    body[++count] = $0;
  }
}
END {
  if (fence != "") problem("unclosed code block");
  if (state == "awaiting") problem("example at the end without an expected result");
  if (state == "files") problem("library files without an entry example after them");
}
