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

// The texts of a step run in sessions (PREFIX-1.txt, PREFIX-2.txt, ...),
// leaving out the sessions that failed.
function sessions(prefix) {
  const texts = [];
  for (let session = 1; existsSync(join(folder, `${prefix}-${session}.txt`)); session += 1) {
    const text = output(`${prefix}-${session}.txt`);
    if (text !== null) texts.push(text);
  }
  return texts;
}

function median(values) {
  const known = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (known.length === 0) return NaN;
  const middle = known.length >> 1;
  return known.length % 2 === 1 ? known[middle] : (known[middle - 1] + known[middle]) / 2;
}

// The median over sessions of one figure: `pick(session)` reads it from one
// session's rows (undefined where that session lacks it).
const acrossSessions = (sessionRows, pick) => median(sessionRows.map((rows) => number(pick(rows))));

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
  const NAMES = ["bare", "gojq", ...REQUESTS];
  const after = sessions("5-check-cpu").map((text) => plainRows(text, NAMES));
  const before = sessions("5-check-cpu-before").map((text) => plainRows(text, NAMES));
  const counts = output("2-check-instructions.txt");
  if (after.length === 0 || counts === null) return null;
  const instructions = plainRows(counts, ["quelt-bare", ...REQUESTS]);
  const bare = number(instructions.get("quelt-bare")?.[0]);
  // CPU ms (median of the sessions' medians), / bare, / gojq.
  const cpuCells = (sessionRows, name) => {
    const value = (of) => acrossSessions(sessionRows, (rows) => rows.get(of)?.[0]);
    const ms = value(name);
    return [fixed(ms, 3), ratio(ms, value("bare")), ratio(ms, value("gojq"))];
  };
  const rows = REQUESTS.map((name) => {
    const [native, , other] = instructions.get(name) ?? [];
    return [name, ...cpuCells(before, name), ...cpuCells(after, name), millions(other), millions(native), ratio(number(native), bare)];
  });
  rows.push(["quelt-bare", ...cpuCells(before, "bare"), ...cpuCells(after, "bare"), millions(bare), millions(bare), "1.00"]);
  rows.push(["`gojq -n 1`", ...cpuCells(before, "gojq"), ...cpuCells(after, "gojq"), "", "", ""]);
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
  const after = sessions("7-compile").map(compileRows);
  if (after.length === 0) return null;
  const before = sessions("7-compile-before").map(compileRows);
  const cells = (sessionRows, name) =>
    [0, 1, 2].map((i) => fixed(acrossSessions(sessionRows, (rows) => rows.get(name)?.[i]), 2));
  const rows = [...after[0].keys()].map((name) => [name, ...cells(before, name), ...cells(after, name)]);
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

// run.sh's in-engine table: program -> steps, run ms, setup ms, json ms,
// setup/json, Msteps/s, baseline ms, ratio, node ratio, floor ratio.
function engineRows(text) {
  const rows = new Map();
  for (const line of text.split("\n")) {
    const words = line.trim().split(/\s+/);
    if (words.length === 11 && /^\d+$/.test(words[1])) rows.set(words[0], words.slice(1));
  }
  return rows;
}

function inEngine() {
  const after = sessions("6-engine").map(engineRows);
  if (after.length === 0) return null;
  const before = sessions("6-engine-before").map(engineRows);
  // Medians of the sessions; the ratio is each session's own (the run over
  // the baseline timed in the same rounds), its median over the sessions.
  const figure = (sessionRows, name, column, digits) => fixed(acrossSessions(sessionRows, (rows) => rows.get(name)?.[column]), digits);
  const runRatio = (sessionRows, name) => {
    const value = median(sessionRows.map((rows) => number(rows.get(name)?.[1]) / number(rows.get(name)?.[6])));
    return Number.isFinite(value) ? `${value.toFixed(value < 10 ? 1 : 0)}x` : "";
  };
  const rows = [...after[0].keys()].map((name) => [
    name,
    after[0].get(name)[0],
    figure(before, name, 1, 2),
    figure(before, name, 6, 4),
    runRatio(before, name),
    figure(after, name, 1, 2),
    figure(after, name, 6, 4),
    runRatio(after, name),
    figure(after, name, 2, 2),
    figure(after, name, 3, 2),
  ]);
  return table(
    ["program", "steps", "run ms before", "baseline ms", "ratio before", "run ms after", "baseline ms", "ratio after", "setup ms after", "JSON round trip ms"],
    rows,
  );
}

// ---- the report ---------------------------------------------------------------

console.log(readFileSync(join(folder, "steps.log"), "utf8").split("\n").filter((line) => /^(#|after:|before:)/.test(line)).join("\n"));
console.log("");
section("Start-up (CPU: bench/check/cpu.sh, medians of the sessions; instructions: bench/check/instructions.sh)", startUp());
section("Start-up against jq and gojq (bench/run/versus-jq.sh, the same interleaved rounds)", startVersusJq());
section("Request path for large inputs (bench/request/instructions.sh, millions of instructions)", requestPath());
section("Compile (bench/compile/run.sh, modules at the full bounds, medians of the sessions)", compile());
section("Runs against jq and gojq (CPU: bench/run/versus-jq.sh; instructions: bench/run/instructions.sh)", versusJq());
section("Runs in the engine against direct JavaScript (bench/run/run.sh --engine, medians of the sessions)", inEngine());
