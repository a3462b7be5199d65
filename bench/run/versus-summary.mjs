// Summarizes the results of bench/run/versus-jq.sh: one line per run
//   round TAB program TAB tool TAB user_us TAB sys_us TAB max_rss_kib TAB wall_us TAB status
// Round 0 is the warm-up and is left out. Prints two Markdown tables of
// medians: the small requests (refused, check-hello, run-hello) against the
// start of the baselines, and each program's CPU time (user + system) under
// quelt-native, jq and gojq with the ratios and the peak resident sizes. The
// "net" ratios take each tool's own start (quelt-native refusing an empty
// input, `jq -n 1`, `gojq -n 1`) off both sides: what the computation itself
// costs, start-up aside. With a "before" tool (--compare), its columns and
// the ratio after/before are added. "of which setup" is quelt-native on the
// same request with a budget of one step: reading and compiling it, admitting
// and hashing the inputs.
//
//   node bench/run/versus-summary.mjs RESULTS.tsv
import { readFileSync } from "node:fs";

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function readRuns(file) {
  const runs = new Map();
  const programs = [];
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (line === "") continue;
    const [round, program, tool, user, sys, rss, wall] = line.split("\t");
    if (round === "0") continue;
    if (!programs.includes(program)) programs.push(program);
    const key = `${program}\t${tool}`;
    if (!runs.has(key)) runs.set(key, { cpu: [], rss: [], wall: [] });
    const entry = runs.get(key);
    entry.cpu.push((Number(user) + Number(sys)) / 1000);
    entry.rss.push(Number(rss) / 1024);
    entry.wall.push(Number(wall) / 1000);
  }
  return { runs, programs };
}

const { runs, programs } = readRuns(process.argv[2]);
const figure = (program, tool, measure) => {
  const entry = runs.get(`${program}\t${tool}`);
  return entry === undefined ? undefined : median(entry[measure]);
};
const ms = (value) => (value === undefined ? "" : value < 10 ? value.toFixed(2) : value.toFixed(1));
const mib = (value) => (value === undefined ? "" : value.toFixed(1));
const ratio = (a, b) => (a === undefined || b === undefined ? "" : (a / b).toFixed(a / b < 10 ? 2 : 1));
const withBefore = runs.has("refused\tbefore");
const rounds = runs.get("refused\tquelt").cpu.length;
const SMALL_REQUESTS = ["refused", "check-hello", "run-hello"];
const bare = figure("start", "bare", "cpu");
const gojqStart = figure("start", "gojq", "cpu");

console.log("");
console.log(`Start (${rounds} runs each): CPU ms (user + system) and peak resident MiB, medians`);
console.log("");
const startHeader = ["request", "quelt ms"];
if (withBefore) startHeader.push("before ms", "after/before");
startHeader.push("quelt/quelt-bare", "quelt/`gojq -n 1`", "quelt MiB");
console.log(`| ${startHeader.join(" | ")} |`);
console.log(`|${startHeader.map(() => "---").join("|")}|`);
for (const request of SMALL_REQUESTS) {
  const quelt = figure(request, "quelt", "cpu");
  const row = [request, ms(quelt)];
  if (withBefore) row.push(ms(figure(request, "before", "cpu")), ratio(quelt, figure(request, "before", "cpu")));
  row.push(ratio(quelt, bare), ratio(quelt, gojqStart), mib(figure(request, "quelt", "rss")));
  console.log(`| ${row.join(" | ")} |`);
}
for (const [tool, label] of [["bare", "quelt-bare (empty module)"], ["jq", "`jq -n 1`"], ["gojq", "`gojq -n 1`"]]) {
  const row = [label, ms(figure("start", tool, "cpu"))];
  if (withBefore) row.push("", "");
  row.push("", "", mib(figure("start", tool, "rss")));
  console.log(`| ${row.join(" | ")} |`);
}

console.log("");
console.log("Programs: CPU ms (user + system), medians; quelt-native's peak resident MiB");
console.log("");
const header = ["program", "quelt ms", "of which setup"];
if (withBefore) header.push("before ms", "after/before");
header.push("jq ms", "gojq ms", "quelt/jq", "quelt/gojq", "net quelt/jq", "net quelt/gojq", "quelt MiB");
if (withBefore) header.push("before MiB");
header.push("jq MiB", "gojq MiB");
console.log(`| ${header.join(" | ")} |`);
console.log(`|${header.map(() => "---").join("|")}|`);
for (const program of programs) {
  if (program === "start" || SMALL_REQUESTS.includes(program)) continue;
  const quelt = figure(program, "quelt", "cpu");
  const jq = figure(program, "jq", "cpu");
  const gojq = figure(program, "gojq", "cpu");
  const row = [program, ms(quelt), ms(figure(program, "setup", "cpu"))];
  if (withBefore) row.push(ms(figure(program, "before", "cpu")), ratio(quelt, figure(program, "before", "cpu")));
  const net = (tool, value) => value - figure(tool === "quelt" ? "refused" : "start", tool, "cpu");
  row.push(ms(jq), ms(gojq), ratio(quelt, jq), ratio(quelt, gojq));
  row.push(ratio(net("quelt", quelt), net("jq", jq)), ratio(net("quelt", quelt), net("gojq", gojq)));
  row.push(mib(figure(program, "quelt", "rss")));
  if (withBefore) row.push(mib(figure(program, "before", "rss")));
  row.push(mib(figure(program, "jq", "rss")), mib(figure(program, "gojq", "rss")));
  console.log(`| ${row.join(" | ")} |`);
}
