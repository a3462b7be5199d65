// Run-time benchmark inside the engine: each workload's program is compiled
// once (compileProject on the sources of its request), then
// execute(program, inputs, {budget}) is timed next to the same loops written
// directly in JavaScript (workloads.mjs), alternating the two, medians over
// several runs. Also timed: the set-up alone (the same execute with maxSteps 0,
// which stops at the first derive, after input copying and hashing), next to
// its baseline, a JSON round trip of the same inputs (JSON.parse of
// JSON.stringify), timed in the same rounds.
//
// Each program also runs charged node by node (the plain charging kept for
// the differential tests): "node ratio" is that run's time over the
// baseline, next to "ratio", the usual run (straight-line blocks of nodes
// charged at once).
//
// Timed first: 100,000 calls of the run context's step() alone (cancellation
// test, clock countdown, budget charge). The "floor ratio" column is a
// program's steps at that rate divided by its baseline: what charging every
// node one by one alone would cost, which block charging avoids.
//
// Last, a doubling check of the text searches (contains, split) on the input
// that makes a naive search quadratic: a text of n units and a pattern of its
// first half followed by a unit it lacks. Linear time shows as a ratio near 2
// from one size to the next.
//
// Needs build/bench-run/requests.mjs, written by bench/run/requests.sh (the
// quelt-request output of every program folder). Runs in the test host
// (build/quelt-test-host bench/run/runtime-bench.mjs) and in Node.js
// (node bench/run/runtime-bench.mjs). A program whose outputs differ from its
// baseline's stops the benchmark with an error.
import { compileProject } from "quelt/project.mjs";
import { execute } from "quelt/runtime.mjs";
import { createRunContext, setNodeByNodeCharging } from "../../quelt/runtime/driver/context.mjs";
import { textOperation } from "../../quelt/runtime/values/text.mjs";
import { Ledger } from "../../quelt/runtime/driver/ledger.mjs";
import requests from "../../build/bench-run/requests.mjs";
import { WORKLOADS } from "./workloads.mjs";

const print = typeof globalThis.__queltTestPrint === "function" ? globalThis.__queltTestPrint : (line) => console.log(line);
const WARMUP = 2;
const RUNS = 9;
const BASELINE_MIN_MS = 5;
const BUDGET = { maxSteps: 100000 };

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// Milliseconds of one baseline call, averaged over enough calls to last
// BASELINE_MIN_MS (the direct loops are far below the clock's resolution).
function baselineTime(work) {
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    work();
    calls += 1;
    elapsed = performance.now() - start;
  } while (elapsed < BASELINE_MIN_MS);
  return elapsed / calls;
}

async function timed(work) {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

// The run charged node by node; the setting is read when the run starts.
function nodeByNode(start) {
  setNodeByNodeCharging(true);
  try {
    return start();
  } finally {
    setNodeByNodeCharging(false);
  }
}

async function setupOnly(program, inputs) {
  try {
    await execute(program, inputs, { budget: { maxSteps: 0 } });
  } catch (error) {
    if (error.code === "STEP_BUDGET") return;
    throw error;
  }
  throw new Error("maxSteps 0 did not stop the run");
}

function sameOutputs(receipt, expected) {
  return JSON.stringify(receipt.outputs) === JSON.stringify(expected);
}

async function measureWorkload(workload) {
  const request = requests[workload.name];
  if (request === undefined) throw new Error(`no request for ${workload.name}: run bench/run/requests.sh`);
  const program = await compileProject(request.entry, { sources: request.sources });
  const inputs = workload.inputs();
  const expected = workload.baseline(inputs);
  const receipt = await execute(program, inputs, { budget: BUDGET });
  if (!sameOutputs(receipt, expected)) {
    throw new Error(`${workload.name}: outputs ${JSON.stringify(receipt.outputs)} differ from the baseline's ${JSON.stringify(expected)}`);
  }
  for (let i = 0; i < WARMUP; i += 1) {
    await execute(program, inputs, { budget: BUDGET });
    workload.baseline(inputs);
  }
  const runs = [];
  const plainRuns = [];
  const setups = [];
  const baselines = [];
  const jsonTrips = [];
  for (let i = 0; i < RUNS; i += 1) {
    runs.push(await timed(() => execute(program, inputs, { budget: BUDGET })));
    plainRuns.push(await timed(() => nodeByNode(() => execute(program, inputs, { budget: BUDGET }))));
    setups.push(await timed(() => setupOnly(program, inputs)));
    baselines.push(baselineTime(() => workload.baseline(inputs)));
    jsonTrips.push(baselineTime(() => JSON.parse(JSON.stringify(inputs))));
  }
  const steps = receipt.metrics.runSteps;
  const run = median(runs);
  const baseline = median(baselines);
  const setup = median(setups);
  const json = median(jsonTrips);
  return { name: workload.name, steps, run, setup, json, baseline, ratio: run / baseline, nodeRatio: median(plainRuns) / baseline };
}

const pad = (text, width) => String(text).padStart(width);

function row(cells) {
  const widths = [14, 8, 10, 10, 10, 12, 11, 12, 9, 11, 12];
  return cells.map((cell, i) => (i === 0 ? String(cell).padEnd(widths[0]) : pad(cell, widths[i]))).join(" ");
}

// The per-step floor: ctx.step() on a real ledger, nothing else.
function stepFloor() {
  const ctx = createRunContext({
    program: null,
    ledger: new Ledger({ maxSteps: Number.MAX_SAFE_INTEGER }),
    pool: null,
    signal: new AbortController().signal,
    capabilities: new Set(),
    adapters: {},
    functions: new Map(),
    trace: [],
    deadline: Infinity,
  });
  for (let i = 0; i < BUDGET.maxSteps; i += 1) ctx.step();
}
const floors = [];
for (let i = 0; i < RUNS; i += 1) floors.push(await timed(async () => stepFloor()));
const floorMs = median(floors);

const engine = typeof globalThis.__queltTestPrint === "function" ? "QuickJS (quelt-test-host)" : "Node.js " + globalThis.process?.version;
print(`# run-time benchmark in ${engine}: median of ${RUNS} runs, budget maxSteps ${BUDGET.maxSteps}`);
print(row(["program", "steps", "run ms", "setup ms", "json ms", "setup/json", "Msteps/s", "baseline ms", "ratio", "node ratio", "floor ratio"]));
for (const workload of WORKLOADS) {
  const result = await measureWorkload(workload);
  print(row([
    result.name,
    result.steps,
    result.run.toFixed(2),
    result.setup.toFixed(2),
    result.json.toFixed(2),
    (result.setup / result.json).toFixed(1) + "x",
    (result.steps / result.run / 1000).toFixed(2),
    result.baseline.toFixed(4),
    result.ratio.toFixed(0) + "x",
    result.nodeRatio.toFixed(0) + "x",
    ((result.steps / BUDGET.maxSteps) * floorMs / result.baseline).toFixed(0) + "x",
  ]));
}
print(`"json ms" is JSON.parse(JSON.stringify(inputs)) of the same inputs, the set-up's baseline ("setup/json").`);
print(`floor: ${BUDGET.maxSteps} ctx.step() calls take ${floorMs.toFixed(2)} ms; "floor ratio" is what the`);
print("program's steps cost at that rate alone, as a multiple of its baseline: the cost of charging node by node.");

// ---- doubling: text search ----------------------------------------------------

const searchContext = { check() {}, step() {} };

function searchTime(op, n) {
  const text = "\u00e9".repeat(n);
  const pattern = "\u00e9".repeat(n / 2) + "x";
  const times = [];
  for (let i = 0; i < 5; i += 1) {
    const start = performance.now();
    textOperation(op, text, pattern, searchContext);
    times.push(performance.now() - start);
  }
  return median(times);
}

print("# doubling: contains and split, text of n units, pattern of n/2 units + 1 (median of 5)");
for (const op of ["contains", "split"]) {
  let previous = null;
  for (const n of [16384, 32768, 65536]) {
    const ms = searchTime(op, n);
    print(`${op.padEnd(9)} n ${String(n).padStart(6)}  ${ms.toFixed(2).padStart(8)} ms${previous === null ? "" : `  x${(ms / previous).toFixed(2)}`}`);
    previous = ms;
  }
}
