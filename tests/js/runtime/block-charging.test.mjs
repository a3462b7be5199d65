// Block charging against node-by-node charging: under every budget from 0 to
// a program's full step count, both end the same way (the same values, or the
// same code and message) with the same steps charged. Programs come from the
// request fuzzer's typed-module generator and from fixtures that fail inside
// prepaid blocks (overflow in a loop body, division by zero in a callback,
// budgets that run out inside nested callbacks). Also: how the clock is read
// inside prepaid loops. The same comparisons with every function generated at
// its first call (generated code against node-by-node charging), over
// fixtures and over random scalar function bodies.
import { compileModule } from "quelt/compiler.mjs";
import { test, assert, assertEqual } from "../harness.mjs";
import { createRandom } from "../../fuzz/fuzz-lib.mjs";
import { typedModule } from "../../fuzz/request-fuzz-lib.mjs";
import { execute } from "quelt/runtime.mjs";
import { setNodeByNodeCharging } from "../../../quelt/runtime/driver/context.mjs";
import { evaluateSync } from "../../../quelt/runtime/eval/kernel.mjs";
import { setGenerationThreshold } from "../../../quelt/runtime/eval/calls.mjs";
import { generatedSource } from "../../../quelt/runtime/eval/generated.mjs";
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

// Compares both chargings under every budget up to the full count (with a
// stride past the first and before the last 300 of a long run); answers the
// full count.
async function compareAllBudgets(program, label) {
  const full = await outcome(program, 100000, true);
  const steps = Number(/steps (\d+)/.exec(full)[1]);
  assertEqual(await outcome(program, 100000, false), full, `${label}: full budget`);
  for (let budget = 0; budget <= steps; budget += budget < 300 || budget > steps - 300 ? 1 : 997) {
    assertEqual(await outcome(program, budget, false), await outcome(program, budget, true), `${label}: maxSteps ${budget}`);
  }
  return steps;
}

// Runs `work` with every function compiled meanwhile generated at its first call.
async function generatingAtOnce(work) {
  setGenerationThreshold(1);
  try {
    return await work();
  } finally {
    setGenerationThreshold(64);
  }
}

function functionNamed(program, name) {
  return program.functions.find((fn) => fn.name === name);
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

// Failures inside generated bodies, each replayed node by node: Int overflow,
// Float overflow, a Text past the concatenation limit, division by zero;
// three-valued Truth threaded through a loop; generated bodies calling each
// other and a built-in; choose, whose branches decide the steps charged.
const GENERATED_FIXTURES = [
  [`fn pick(s: Int, i: Int) -> Int { return choose(i |> remainder(3) == 0, s * 2, choose(s > 40, s - 7, s + i, 0), s |> quotient(i - 5)) }
    fn longer(best: Int, n: Int) -> Int { return choose(n > best, n, best, best) }
    fn mark(i: Int) -> Text { return choose(i > 3 or i == 1, "big" + (i |> toText()), "small", "?") }
    fn flip(q: Truth, i: Int) -> Truth { return choose(q, not q, q == no, i > 3) }
    brindlet m {
      input n: Int = 9
      input xs: Int[] = [4, 8, 1, 9, 2]
      derive d: Int = n |> repeat(pick, 1)
      derive e: Int = xs |> fold(longer, d)
      derive f: Text[] = xs |> each(mark)
      derive g: Truth = 3 |> repeat(flip, unknown)
      output d output e output f output g
    }`, ["pick", "longer", "mark", "flip"]],
  // Int products and quotients are never -0, which a Float binding would show.
  [`fn zero(s: Text, i: Int) -> Text {
      let f: Float = (0 - i - 1) * 0;
      let q: Float = 1 |> quotient(0 - 2 - i);
      return s + (f |> toText()) + "," + (q |> toText()) + "," + ((q / -4.0) |> toText()) + ";"
    }
    brindlet m { input n: Int = 3 derive d: Text = n |> repeat(zero, "") output d }`, ["zero"]],
  [`fn pick(s: Int, i: Int) -> Int { return choose(i == 6, s |> quotient(i - 6), s + i, s) }
    brindlet m { input n: Int = 9 derive d: Int = n |> repeat(pick, 1) output d }`, ["pick"]],
  // The sum reaches 2^53 exactly at the third call; the product passes it at once.
  [`fn edge(s: Int, i: Int) -> Int { return s + i }
    fn scale(s: Int, i: Int) -> Int { return s * (i - 94906267) }
    brindlet m { input n: Int = 4 derive d: Int = n |> repeat(edge, 9007199254740989) derive e: Int = 2 |> repeat(scale, 94906267) output d output e }`, ["edge"]],
  [`fn grow(s: Float, i: Int) -> Float { return s * 1e300 - i / 2.0 }
    brindlet m { input n: Int = 3 derive d: Float = n |> repeat(grow, 1.5) output d }`, ["grow"]],
  // The joined text passes the limit as a result, then only inside a body.
  [`fn twice(s: Text, i: Int) -> Text { return s + s }
    brindlet m { input n: Int = 20 derive d: Text = n |> repeat(twice, "\u20ac") derive e: Int = len(d) output e }`, ["twice"]],
  [`fn twice(s: Text, i: Int) -> Text { return s + s }
    fn probe(s: Text, i: Int) -> Text { return choose(len(s + s) > 0, s + "", s, s) }
    brindlet m { derive big: Text = 14 |> repeat(twice, "\u20ac") derive d: Text = 2 |> repeat(probe, big) derive e: Int = len(d) output e }`, ["twice", "probe"]],
  [`fn acc(s: Int, x: Int) -> Int { let q: Int = 12 |> quotient(x - 3); let r: Int = q |> remainder(5); return s + q * r }
    brindlet m { input xs: Int[] = [1, 2, 4, 7, 3, 5] derive d: Int = xs |> fold(acc, 0) output d }`, ["acc"]],
  [`fn logic(q: Truth, i: Int) -> Truth { return ((q or i > 2) and not (q == yes)) or (i == 4 and q != no) }
    brindlet m { input n: Int = 7 derive d: Truth = n |> repeat(logic, unknown) derive e: Text = d |> toText() output e }`, ["logic"]],
  [`fn inner(a: Int) -> Int { return a * 3 + 1 }
    fn label(a: Int) -> Text { return "n" + (a |> toText()) + ":" + ((a |> toText()) < "5" |> toText()) }
    fn outer(s: Int, i: Int) -> Int { let t: Text = label(i); return (inner(s) |> remainder(1000)) + inner(i) - len(t) }
    brindlet m { input xs: Int[] = [4, 9, 6, 1, 9007199254740991] derive d: Int = xs |> fold(outer, 2) output d }`, ["inner", "label", "outer"]],
  [`fn mixed(s: Float, i: Int) -> Float { let f: Float = i * 0.25 + s; return -f / (i + 0.5) + len(f |> toText()) }
    brindlet m { input n: Int = 12 derive d: Float = n |> repeat(mixed, -0.0) output d }`, ["mixed"]],
];

test("generated bodies end the same way under every budget as node by node", async () => {
  await generatingAtOnce(async () => {
    for (const [i, [source, names]] of GENERATED_FIXTURES.entries()) {
      const program = compileModule(source);
      await compareAllBudgets(program, `generated fixture ${i}`);
      for (const name of names) assert(generatedSource(functionNamed(program, name)) !== undefined, `fixture ${i}: ${name} generated`);
    }
  });
});

// Random scalar bodies: Int, Float, Text and Truth locals over the two Int
// parameters, combined into an Int result, called by repeat, fold and each.
function scalarBody(random) {
  const pick = random.pick;
  const g = {};
  const small = (b) => b <= 0 || random.chance(0.35);
  g.Int = (b) => {
    if (small(b)) return pick(["s", "x", "0", "1", "-1", "7", "3037000499", "9007199254740991"]);
    const n = b - 1;
    switch (random.int(8)) {
      case 7: return `choose(${g.Truth(n)}, ${g.Int(n)}, ${g.Int(n)}, ${g.Int(n)})`;
      case 0: case 1: return `(${g.Int(n)} ${pick(["+", "-", "*"])} ${g.Int(n)})`;
      case 2: return `(- ${g.Int(n)})`;
      case 3: return `(${g.Int(n)} |> ${pick(["quotient", "remainder"])}(${g.Int(n)}))`;
      case 4: return `len(${g.Text(n)})`;
      case 5: return `twice(${g.Int(n)})`;
      default: return `(${g.Int(n)} + 1)`;
    }
  };
  g.Float = (b) => {
    if (small(b)) return pick(["0.5", "-0.0", "1e308", "2.0", "3"]);
    const n = b - 1;
    switch (random.int(3)) {
      case 0: return `(${g.Float(n)} ${pick(["+", "-", "*", "/"])} ${random.chance(0.5) ? g.Int(n) : g.Float(n)})`;
      case 1: return `(- ${g.Float(n)})`;
      default: return `(${g.Int(n)} / ${g.Float(n)})`;
    }
  };
  g.Text = (b) => {
    if (small(b)) return pick(['""', '"a"', '"\\u00e9"', '"\\ud83d"', '"-"']);
    const n = b - 1;
    switch (random.int(4)) {
      case 3: return `choose(${g.Truth(n)}, ${g.Text(n)}, ${g.Text(n)}, "?")`;
      case 0: return `(${g.Text(n)} + ${g.Text(n)})`;
      case 1: return `(${pick([g.Int, g.Float, g.Truth])(n)} |> toText())`;
      default: return `label(${g.Int(n)})`;
    }
  };
  g.Truth = (b) => {
    if (small(b)) return pick(["yes", "no", "(s > x)"]);
    const n = b - 1;
    switch (random.int(4)) {
      case 0: return `(${g.Int(n)} ${pick(["<", "<=", ">", ">=", "==", "!="])} ${random.chance(0.5) ? g.Int(n) : g.Float(n)})`;
      case 1: return `(${g.Text(n)} ${pick(["<", "==", "!=", ">="])} ${g.Text(n)})`;
      case 2: return `(${g.Truth(n)} ${pick(["and", "or", "==", "!="])} ${g.Truth(n)})`;
      default: return `(not ${g.Truth(n)})`;
    }
  };
  return `fn twice(n: Int) -> Int { return n * 2 }
    fn label(n: Int) -> Text { return "n" + (n |> toText()) }
    fn f(s: Int, x: Int) -> Int {
      let a: Int = ${g.Int(3)};
      let r: Float = ${g.Float(2)};
      let q: Truth = ${g.Truth(2)};
      let t: Text = ${g.Text(2)} + (r |> toText()) + (q |> toText());
      return (a ${pick(["+", "-", "*"])} len(t)) |> remainder(100003)
    }
    fn g(x: Int) -> Text { return (f(x, 3) |> toText()) + "/" + label(x) }
    brindlet m {
      input xs: Int[] = [3, -1, 4, 1, 5]
      derive d: Int = 4 |> repeat(f, 2)
      derive e: Int = xs |> fold(f, d |> remainder(7))
      derive h: Text[] = xs |> each(g)
      output e
      output h
    }`;
}

test("random scalar bodies, generated, end the same way under every budget", async () => {
  await generatingAtOnce(async () => {
    let compared = 0;
    let generated = 0;
    for (let seed = 1; compared < 30 && seed < 300; seed += 1) {
      let program;
      try {
        program = compileModule(scalarBody(createRandom(seed)));
      } catch {
        continue;
      }
      const full = await outcome(program, 100000, true);
      if (Number(/steps (\d+)/.exec(full)[1]) > 1500) continue;
      await compareAllBudgets(program, `body seed ${seed}`);
      if (generatedSource(functionNamed(program, "f")) !== undefined) generated += 1;
      compared += 1;
    }
    assert(compared === 30, `only ${compared} random bodies compiled within 1500 steps`);
    assert(generated === compared, `f was generated in ${generated} of ${compared} programs`);
  });
});
