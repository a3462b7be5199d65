// Block charging against node-by-node charging: under every budget from 0 to
// a program's full step count, both end the same way (the same values, or the
// same code and message) with the same steps charged. Programs come from the
// request fuzzer's typed-module generator and from fixtures that fail inside
// prepaid blocks (overflow in a loop body, division by zero in a callback,
// budgets that run out inside nested callbacks). Also: how the clock is read
// inside prepaid loops.
import { compileModule } from "quelt/compiler.mjs";
import { test, assert, assertEqual } from "../harness.mjs";
import { createRandom } from "../../fuzz/fuzz-lib.mjs";
import { typedModule } from "../../fuzz/request-fuzz-lib.mjs";
import { execute } from "quelt/runtime.mjs";
import { setNodeByNodeCharging } from "../../../quelt/runtime/driver/context.mjs";
import { evaluateSync } from "../../../quelt/runtime/eval/kernel.mjs";
import { inputCopy, planFor } from "../../../quelt/runtime/driver/plans.mjs";
import { runPrepared } from "../../../quelt/runtime/driver/driver.mjs";
import { Ledger } from "../../../quelt/runtime/driver/ledger.mjs";
import { optionsCopy } from "../../../quelt/runtime/driver/settings.mjs";
import { TaskPool } from "../../../quelt/runtime/driver/task-pool.mjs";

// Keeps -0 apart from 0.
const exact = (key, value) => (Object.is(value, -0) ? "-0" : value);

// The outcome of one run: values or the failure, and the steps charged.
async function outcome(program, maxSteps, nodeByNode) {
  const settings = optionsCopy({ budget: { maxSteps } });
  const ledger = new Ledger(settings.budget);
  const pool = new TaskPool(settings.budget);
  setNodeByNodeCharging(nodeByNode);
  let running;
  try {
    running = runPrepared(program, inputCopy(program, {}), settings, ledger, pool);
  } finally {
    setNodeByNodeCharging(false);
  }
  try {
    const receipt = await running;
    return `ok ${JSON.stringify(receipt.values, exact)} steps ${ledger.steps} ${receipt.metrics.runSteps}`;
  } catch (error) {
    return `${error.code} ${error.message} steps ${ledger.steps}`;
  }
}

// Compares both chargings under every budget up to the full count; answers
// the full count.
async function compareAllBudgets(program, label) {
  const full = await outcome(program, 100000, true);
  const steps = Number(/steps (\d+)/.exec(full)[1]);
  assertEqual(await outcome(program, 100000, false), full, `${label}: full budget`);
  for (let budget = 0; budget <= steps; budget += 1) {
    assertEqual(await outcome(program, budget, false), await outcome(program, budget, true), `${label}: maxSteps ${budget}`);
  }
  return steps;
}

const FIXTURES = [
  // Overflow at the 34th iteration of a prepaid repeat loop.
  `fn grow(s: Int, i: Int) -> Int { return s * 3 + i }
   brindlet m { input n: Int = 40 derive d: Int = n |> repeat(grow, 1) output d }`,
  // Division by zero at the fourth item of a fold, inside a local.
  `fn acc(s: Int, x: Int) -> Int { let q: Int = 12 |> quotient(x - 3); return s + q }
   brindlet m { input xs: Int[] = [1, 2, 4, 3, 5] derive d: Int = xs |> fold(acc, 0) output d }`,
  // Callbacks inside callbacks, a branch and a text charge per item.
  `fn inner(s: Int, x: Int) -> Int { return choose(x > 2, s + x, s - x, s) }
   fn outer(x: Int) -> Int { return [x, x + 1, x + 2] |> fold(inner, x) }
   fn label(x: Int) -> Text { return "n" + (x |> toText()) }
   fn keep(x: Int) -> Truth { return x > 3 }
   brindlet m {
     input xs: Int[] = [3, 1, 4, 1, 5, 9, 2, 6]
     derive a: Int[] = xs |> each(outer)
     derive b: Int[] = a |> filter(keep) |> sortBy(outer)
     derive c: Text[] = b |> each(label)
     derive d: Text = c |> join(",")
     output d
   }`,
  // Record reads in a sort key; present and orElse.
  `fn score(r: Record) -> Int { return readInt(r, "s") * 2 }
   brindlet m {
     input rs: Record[] = [{s: 3}, {s: 1}, {s: 2}]
     input o: Int? = unknown
     derive sorted: Record[] = rs |> sortBy(score)
     derive p: Truth = o |> present()
     derive q: Int = o |> orElse(7)
     output sorted
   }`,
];

test("fixtures end the same way under every budget, charged by block or node by node", async () => {
  for (const [i, source] of FIXTURES.entries()) await compareAllBudgets(compileModule(source), `fixture ${i}`);
});

test("generated programs end the same way under every budget", async () => {
  let compared = 0;
  for (let seed = 1; compared < 40 && seed < 400; seed += 1) {
    const source = typedModule(createRandom(seed));
    let program;
    try {
      program = compileModule(source);
    } catch {
      continue;
    }
    const full = await outcome(program, 100000, true);
    const steps = Number(/steps (\d+)/.exec(full)[1]);
    if (steps > 400) continue;
    await compareAllBudgets(program, `seed ${seed}`);
    compared += 1;
  }
  assert(compared === 40, `only ${compared} generated programs compiled within 400 steps`);
});

test("a prepaid callback loop ticks the clock for every 256 steps' worth of items", () => {
  // A typed callee of 2 node steps (3 steps an item with its own: a tick of
  // 255 every 85 items) and a bare-Int one of 3 (4 an item: 256 every 64).
  // The ledger shows the whole loop prepaid before the first tick.
  const cases = [
    ["fn f(x: Int) -> Text { return x |> toText() }", "Text[]", [[602, 255], [602, 255]]],
    ["fn f(s: Int, x: Int) -> Int { return s + x }", "Int", [[803, 256], [803, 256], [803, 256]]],
  ];
  for (const [callee, type, expected] of cases) {
    const program = compileModule(`${callee}
      brindlet m { input xs: Int[] derive d: ${type} = ${type === "Int" ? "xs |> fold(f, 0)" : "xs |> each(f)"} output d }`);
    const ticks = [];
    const ledger = { steps: 0 };
    const ctx = {
      program, functions: planFor(program).functions, ledger, blocks: 0,
      check() {}, step() {}, prepay: (n) => ((ledger.steps += n), true), tick: (n) => ticks.push([ledger.steps, n]),
    };
    const xs = { value: Object.freeze(Array.from({ length: 200 }, (_, i) => i)), type: "Int[]" };
    evaluateSync(program.derives[0].expression, new Map([["xs", xs]]), ctx);
    assertEqual(JSON.stringify(ticks), JSON.stringify(expected), type);
  }
});

test("a tight loop past its deadline ends with DEADLINE", async () => {
  // 4096 x 4096 iterations would take minutes; the deadline ends it.
  const program = compileModule(`
    fn step(s: Int, i: Int) -> Int { return s + i }
    fn inner(s: Int, i: Int) -> Int { return 4096 |> repeat(step, s |> remainder(1000)) }
    brindlet m { input n: Int = 4096 derive d: Int = n |> repeat(inner, 0) output d }`);
  for (const nodeByNode of [false, true]) {
    setNodeByNodeCharging(nodeByNode);
    let running;
    try {
      running = execute(program, {}, { budget: { maxSteps: Number.MAX_SAFE_INTEGER, deadlineMs: 20 } });
    } finally {
      setNodeByNodeCharging(false);
    }
    const error = await running.then(() => null, (failure) => failure);
    assertEqual(error?.code, "DEADLINE", nodeByNode ? "node by node" : "by blocks");
  }
});
