// The summary tables of a bench/run/all.sh measurement, read from the outputs
// it kept (one file per step): each figure beside its baselines from the same
// run, the before build's beside the after build's where there is one.
//
//   node bench/run/all-summary.mjs build/bench-all/<date>
//
// A step whose file is missing or failed leaves its table out, with a note.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const folder = process.argv[2];
if (folder === undefined) {
  console.error("usage: node bench/run/all-summary.mjs OUTPUT_FOLDER");
  process.exit(2);
}

// The text of a step's output, or null when it is missing or failed.
function output(file) {
  const path = join(folder, file);
  if (!existsSync(path)) return null;
  const text = readFileSync(path, "utf8");
  return /^FAILED/m.test(text) ? null : text;
}

// The rows of the first Markdown table whose header starts with `first`, as
// objects keyed by the header's cells.
function markdownTable(text, first) {
  const lines = text.split("\n");
  const start = lines.findIndex((line) => line.startsWith(`| ${first} |`));
  if (start < 0) return [];
  const cells = (line) => line.slice(1, -1).split("|").map((cell) => cell.trim());
  const header = cells(lines[start]);
  const rows = [];
  for (let i = start + 2; i < lines.length && lines[i].startsWith("|"); i += 1) {
    const values = cells(lines[i]);
    rows.push(Object.fromEntries(header.map((name, j) => [name, values[j] ?? ""])));
  }
  return rows;
}

// The lines of a plain table whose first word is one of `names`: name ->
// the other words.
function plainRows(text, names) {
  const rows = new Map();
  for (const line of text.split("\n")) {
    const words = line.trim().split(/\s+/);
    if (names.includes(words[0]) && !rows.has(words[0])) rows.set(words[0], words.slice(1));
  }
  return rows;
}

const number = (text) => (text === undefined || text === "" ? NaN : Number(String(text).replace(/[x,]/g, "")));
const fixed = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : "");
const ms = (value) => (!Number.isFinite(value) ? "" : value < 10 ? value.toFixed(2) : value.toFixed(1));
const ratio = (a, b) => (Number.isFinite(a / b) ? (a / b).toFixed(a / b < 10 ? 2 : 1) : "");
const millions = (count) => fixed(number(count) / 1e6, 2);

function table(header, rows) {
  const line = (cells) => `| ${cells.join(" | ")} |`;
  return [line(header), `|${header.map(() => "---").join("|")}|`, ...rows.map(line)].join("\n");
}

function section(title, body) {
  console.log(`### ${title}\n`);
  console.log(body === null ? "(not measured: the step's output is missing or failed)" : body);
  console.log("");
}

// ---- start-up ---------------------------------------------------------------

function startUp() {
  const REQUESTS = ["refused", "check-hello", "run-hello", "check-limits"];
  const after = output("5-check-cpu.txt");
  const counts = output("2-check-instructions.txt");
  if (after === null || counts === null) return null;
  const before = output("5-check-cpu-before.txt");
  const cpu = (text) => (text === null ? new Map() : plainRows(text, ["bare", "gojq", ...REQUESTS]));
  const [cpuAfter, cpuBefore] = [cpu(after), cpu(before)];
  const instructions = plainRows(counts, ["quelt-bare", ...REQUESTS]);
  const bare = number(instructions.get("quelt-bare")?.[0]);
  const cpuCells = (rows, name) => {
    const cells = rows.get(name);
    return cells === undefined ? ["", "", ""] : [cells[0], cells[1], cells[2] === "-" ? "" : cells[2]];
  };
  const rows = REQUESTS.map((name) => {
    const [native, , other] = instructions.get(name) ?? [];
    return [name, ...cpuCells(cpuBefore, name), ...cpuCells(cpuAfter, name), millions(other), millions(native), ratio(number(native), bare)];
  });
  rows.push(["quelt-bare", ...cpuCells(cpuBefore, "bare"), ...cpuCells(cpuAfter, "bare"), millions(bare), millions(bare), "1.00"]);
  rows.push(["`gojq -n 1`", ...cpuCells(cpuBefore, "gojq"), ...cpuCells(cpuAfter, "gojq"), "", "", ""]);
  return table(
    ["request", "CPU ms before", "/ bare", "/ gojq", "CPU ms after", "/ bare", "/ gojq", "M instructions before", "after", "after / bare"],
    rows,
  );
}

// ---- request path -----------------------------------------------------------

function requestPath() {
  const after = output("3-request-instructions.md");
  if (after === null) return null;
  const before = output("3-request-instructions-before.md");
  const beforeRows = before === null ? [] : markdownTable(before, "Request");
  const rows = markdownTable(after, "Request").map((row) => {
    const old = beforeRows.find((entry) => entry.Request === row.Request) ?? {};
    return [
      row.Request,
      row["baseline Mi"],
      old["readRequest Mi"] ?? "",
      row["readRequest Mi"],
      old["encode + emit Mi"] ?? "",
      row["encode + emit Mi"],
      old["main Mi"] ?? "",
      row["main Mi"],
      row["main / baseline"],
    ];
  });
  return table(
    ["request", "baseline", "`readRequest` before", "after", "encode + emit before", "after", "`main` before", "after", "`main` after / baseline"],
    rows,
  );
}

// ---- compile ----------------------------------------------------------------

// The modules at the full bounds: the first table's rows named "NAME 1"
// (then bytes, tokens, nodes, fns, tokens ms, compile ms, ratio, best), as
// NAME -> [tokens ms, compile ms, ratio].
function compileRows(text) {
  const rows = new Map();
  for (const line of text.split("\n")) {
    const words = line.trim().split(/\s+/);
    if (words.length === 10 && words[1] === "1" && /^\d+$/.test(words[2]) && !rows.has(words[0])) rows.set(words[0], words.slice(6, 9));
  }
  return rows;
}

function compile() {
  const after = output("7-compile.txt");
  if (after === null) return null;
  const before = output("7-compile-before.txt");
  const beforeRows = before === null ? new Map() : compileRows(before);
  const rows = [...compileRows(after)].map(([name, words]) => {
    const old = beforeRows.get(name) ?? [];
    return [name, old[0] ?? "", old[1] ?? "", old[2] ?? "", ...words];
  });
  return table(["module", "tokens ms before", "compile ms before", "ratio before", "tokens ms after", "compile ms after", "ratio after"], rows);
}

// ---- against jq and gojq -------------------------------------------------------

function versusJq() {
  const cpu = output("4-versus-jq.md");
  const counts = output("1-run-instructions.md");
  if (cpu === null || counts === null) return null;
  const instructions = markdownTable(counts, "program");
  const rows = markdownTable(cpu, "program").map((row) => {
    const count = instructions.find((entry) => entry.program === row.program) ?? {};
    return [
      row.program,
      row["before ms"] ?? "",
      row["quelt ms"],
      row["of which setup"],
      row["jq ms"],
      row["gojq ms"],
      row["quelt/jq"],
      row["quelt/gojq"],
      row["quelt MiB"],
      count.other ?? "",
      count["quelt-native"] ?? "",
      count.jq ?? "",
    ];
  });
  return table(
    ["program", "CPU ms before", "after", "of which setup", "jq", "gojq", "after / jq", "after / gojq", "peak MiB", "M instructions before", "after", "jq"],
    rows,
  );
}

function startVersusJq() {
  const cpu = output("4-versus-jq.md");
  if (cpu === null) return null;
  const rows = markdownTable(cpu, "request").map((row) => [row.request, row["before ms"] ?? "", row["quelt ms"], row["quelt/quelt-bare"], row["quelt/`gojq -n 1`"]]);
  return table(["request", "CPU ms before", "after", "after / quelt-bare", "after / `gojq -n 1`"], rows);
}

// ---- in the engine -----------------------------------------------------------

// run.sh's in-engine table: program, steps, run ms, setup ms, json ms,
// setup/json, Msteps/s, baseline ms, ratio, node ratio, floor ratio; and its
// end-to-end table: program, native ms, bare ms, native-bare, ratio.
function runRows(text) {
  const engine = new Map();
  const endToEnd = new Map();
  for (const line of text.split("\n")) {
    const words = line.trim().split(/\s+/);
    if (words.length === 11 && /^\d+$/.test(words[1])) engine.set(words[0], words);
    if (words.length === 5 && /^\d/.test(words[1])) endToEnd.set(words[0], words);
  }
  return { engine, endToEnd };
}

function inEngine() {
  const after = output("6-run.txt");
  if (after === null) return null;
  const before = output("6-run-before.txt");
  const old = before === null ? { engine: new Map(), endToEnd: new Map() } : runRows(before);
  const now = runRows(after);
  const rows = [...now.engine].map(([name, words]) => {
    const was = old.engine.get(name) ?? [];
    return [name, words[1], was[2] ?? "", was[7] ?? "", was[8] ?? "", words[2], words[7], words[8], words[3], words[4]];
  });
  const engineTable = table(
    ["program", "steps", "run ms before", "baseline ms", "ratio before", "run ms after", "baseline ms", "ratio after", "setup ms after", "JSON round trip ms"],
    rows,
  );
  const endRows = [...now.endToEnd].map(([name, words]) => {
    const was = old.endToEnd.get(name) ?? [];
    return [name, was[1] ?? "", was[2] ?? "", was[4] ?? "", words[1], words[2], words[4]];
  });
  const endTable = table(["program", "wall ms before", "quelt-bare ms", "ratio before", "wall ms after", "quelt-bare ms", "ratio after"], endRows);
  return `${engineTable}\n\nEnd to end (hyperfine, wall-clock medians):\n\n${endTable}`;
}

// ---- the report ---------------------------------------------------------------

console.log(readFileSync(join(folder, "steps.log"), "utf8").split("\n").filter((line) => /^(#|after:|before:)/.test(line)).join("\n"));
console.log("");
section("Start-up (CPU: bench/check/cpu.sh; instructions: bench/check/instructions.sh)", startUp());
section("Start-up against jq and gojq (bench/run/versus-jq.sh, the same interleaved rounds)", startVersusJq());
section("Request path for large inputs (bench/request/instructions.sh, millions of instructions)", requestPath());
section("Compile (bench/compile/run.sh, modules at the full bounds)", compile());
section("Runs against jq and gojq (CPU: bench/run/versus-jq.sh; instructions: bench/run/instructions.sh)", versusJq());
section("Runs in the engine against direct JavaScript (bench/run/run.sh)", inEngine());
