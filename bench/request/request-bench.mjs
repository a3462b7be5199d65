// The request path inside the engine, next to its baseline: for a request
// with 4,096 Ints and one with 4,096 Records (the inputs of the run
// benchmarks' fold and sort-records workloads), the time `main` spends on
// everything but evaluation, beside JSON.parse + JSON.stringify of the same
// request text in the same engine and the same run.
//
// The programs only pass their input through (`output xs`), so a run
// evaluates nothing: what is timed is reading the request (parse, canonical
// proof, decoding), compiling, the tag check, the runtime's input admission,
// hashing and receipt, encoding the outputs and writing the response line.
// Each stage is also timed alone. Medians of RUNS runs, alternating with the
// baseline.
//
//   build/quelt-test-host --root . bench/request/request-bench.mjs
import { REQUEST_CASES, requestTexts } from "./request-texts.mjs";
import { main, readRequest, emitOutputsText } from "../../quelt/entry/protocol.mjs";
import { compilePure, runOutputsText } from "../../quelt/entry/pipelines.mjs";

const print = typeof globalThis.__queltTestPrint === "function" ? globalThis.__queltTestPrint : (line) => console.log(line);
const RUNS = 15;

const LABELS = { ints: "4096 Ints", records: "4096 Records" };
const texts = await requestTexts();

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

async function timed(work) {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

// The stages of `main`, each timed on its own, and `main` itself.
async function stageTimes(raw) {
  const times = {};
  let request;
  let program;
  let outputs;
  times.read = await timed(() => {
    request = readRequest(raw, null);
  });
  times.compile = await timed(async () => {
    program = await compilePure(request);
  });
  times.run = await timed(async () => {
    outputs = await runOutputsText(program, request);
  });
  times.respond = await timed(() => emitOutputsText(outputs, () => {}));
  let line = null;
  times.main = await timed(() => main(raw, null, (text) => (line = text)));
  if (!line.includes('"status":"ok"')) throw new Error(`unexpected response ${line.slice(0, 300)}`);
  return times;
}

function baselineTime(raw) {
  const start = performance.now();
  JSON.stringify(JSON.parse(raw));
  return performance.now() - start;
}

print("| Request | Size | JSON.parse + JSON.stringify ms | read ms | compile ms | run (no evaluation) ms | line ms | main ms | main / baseline |");
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|");
for (const name of Object.keys(REQUEST_CASES)) {
  const label = LABELS[name];
  const raw = texts[name];
  const baseline = [];
  const stages = [];
  await stageTimes(raw);
  for (let run = 0; run < RUNS; run += 1) {
    baseline.push(baselineTime(raw));
    stages.push(await stageTimes(raw));
  }
  const base = median(baseline);
  const of = (key) => median(stages.map((times) => times[key]));
  const cells = ["read", "compile", "run", "respond", "main"].map((key) => of(key).toFixed(2));
  print(`| ${label} | ${(raw.length / 1024).toFixed(0)} KiB | ${base.toFixed(2)} | ${cells.join(" | ")} | ${(of("main") / base).toFixed(2)} |`);
}
