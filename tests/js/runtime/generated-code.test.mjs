// Generated function bodies: no name or literal of the program reaches the
// generated source, whatever its spelling (quotes, backslashes, line
// terminators, the names the generated code itself uses, __proto__), and the
// results are those of node-by-node charging. Also: which bodies are generated.
import { compileModule } from "quelt/compiler.mjs";
import { execute } from "quelt/runtime.mjs";
import { test, assert, assertEqual } from "../harness.mjs";
import { setNodeByNodeCharging } from "../../../quelt/runtime/driver/context.mjs";
import { setGenerationThreshold } from "../../../quelt/runtime/eval/calls.mjs";
import { generatedSource } from "../../../quelt/runtime/eval/generated.mjs";

async function run(program, nodeByNode) {
  setNodeByNodeCharging(nodeByNode);
  let running;
  try {
    running = execute(program, {}, { budget: { maxSteps: 100000 } });
  } finally {
    setNodeByNodeCharging(false);
  }
  try {
    const receipt = await running;
    return `ok ${JSON.stringify(receipt.outputs)} steps ${receipt.metrics.runSteps}`;
  } catch (error) {
    return `${error.code} ${error.message}`;
  }
}

// Compiles with every function generated at its first call; answers the
// program, its runs by blocks and node by node.
async function generatedRun(source) {
  setGenerationThreshold(1);
  try {
    const program = compileModule(source);
    return { program, fast: await run(program, false), plain: await run(program, true) };
  } finally {
    setGenerationThreshold(64);
  }
}

function sourceOf(program, name) {
  return generatedSource(program.functions.find((fn) => fn.name === name));
}

// Literals whose text would end a string, a comment or a template, or a line,
// in generated source; each holds the marker "zq" so that none can be found
// in the source by accident.
const HOSTILE_TEXTS = [
  String.raw`"zq\"); throw 1; (\""`,
  String.raw`"zq\\"`,
  String.raw`"zq\n//"`,
  String.raw`"zq\u2028\u2029"`,
  String.raw`"zq*/ /*"`,
  '"zq${K}`"',
  String.raw`"__proto__zq"`,
  String.raw`"zq\ud800"`,
];

// Names the generated code uses for itself, and names objects answer to.
const OWN_WORDS = ["tables", "h", "ctx", "args", "values", "bail", "U", "p0", "p1", "t0", "k0", "s0", "l0",
  "countdown", "every", "weight", "fast", "call", "intCall"];
const OBJECT_WORDS = ["__proto__", "constructor", "toString", "valueOf", "eval", "Function"];
const HOSTILE_NAMES = [...OWN_WORDS, ...OBJECT_WORDS];

test("hostile literals reach generated code through the constant table only", async () => {
  for (const literal of HOSTILE_TEXTS) {
    const { program, fast, plain } = await generatedRun(`
      fn tag(s: Text, i: Int) -> Text { return ${literal} + (i |> toText()) + s + ${literal} }
      brindlet m { input n: Int = 3 derive d: Text = n |> repeat(tag, ${literal}) output d }`);
    assertEqual(fast, plain, literal);
    assert(fast.startsWith("ok "), `${literal}: ${fast}`);
    const source = sourceOf(program, "tag");
    assert(source !== undefined, `${literal}: generated`);
    assert(!source.includes("zq"), `${literal} is in the generated source`);
  }
});

test("hostile names of functions, parameters and locals stay out of generated code", async () => {
  let generated = 0;
  for (const name of HOSTILE_NAMES) {
    const source = `
      fn ${name}(${name}: Int, x: Int) -> Int { let y: Int = ${name} * 3 + x; return y - ${name} }
      fn other(s: Int, x: Int) -> Int { let ${name}: Int = s + 1; return ${name}(${name}, x) + ${name} }
      brindlet m { input n: Int = 5 derive d: Int = n |> repeat(other, 2) output d }`;
    let outcome;
    try {
      outcome = await generatedRun(source);
    } catch (error) {
      // A name the language reserves is no program's name.
      if (error.name === "CompileDiagnostic") continue;
      throw error;
    }
    const { program, fast, plain } = outcome;
    assertEqual(fast, plain, name);
    assert(fast.startsWith("ok "), `${name}: ${fast}`);
    for (const fnName of [name, "other"]) {
      const text = sourceOf(program, fnName);
      assert(text !== undefined, `${name}: ${fnName} generated`);
      // The generator's own words are in every source; a name of the program
      // is never written, so no other word appears.
      if (!OWN_WORDS.includes(name)) assert(!text.includes(name), `${name} is in the generated source of ${fnName}`);
    }
    generated += 1;
  }
  assert(generated >= HOSTILE_NAMES.length - 2, `only ${generated} names compiled`);
});

test("bodies outside the scalar subset keep their closures", async () => {
  // Records, optional values and unknown literals are not generated; the
  // calls still give node-by-node's results.
  const cases = [
    ["fn f(s: Int, i: Int) -> Int { return readInt({a: s}, \"a\") + i }", "f"],
    ["fn f(s: Int, i: Int) -> Int { return choose(i > 2, s, s + i, unknown) |> orElse(0) }", "f"],
    ["fn f(s: Int, i: Int) -> Int { let o: Int? = unknown; return (o |> orElse(s)) + i }", "f"],
  ];
  for (const [fn, name] of cases) {
    const { program, fast, plain } = await generatedRun(`${fn}
      brindlet m { input n: Int = 5 derive d: Int = n |> repeat(${name}, 1) output d }`);
    assertEqual(fast, plain, fn);
    assert(fast.startsWith("ok "), `${fn}: ${fast}`);
    assertEqual(sourceOf(program, name), undefined, fn);
  }
});

test("a function called fewer than 64 times is not generated", async () => {
  const program = compileModule(`
    fn f(s: Int, i: Int) -> Int { return s + i }
    brindlet m { input n: Int = 40 derive d: Int = n |> repeat(f, 0) derive e: Int = 23 |> repeat(f, d) output e }`);
  await run(program, false);
  assertEqual(sourceOf(program, "f"), undefined, "after 40 calls");
  await run(program, false);
  assert(sourceOf(program, "f") !== undefined, "after 80 calls");
});

test("an engine that refuses the Function constructor keeps the closures", async () => {
  const engineFunction = globalThis.Function;
  globalThis.Function = function refused() {
    throw new EvalError("code generation from strings disallowed");
  };
  let outcome;
  try {
    outcome = await generatedRun(`
      fn f(s: Int, i: Int) -> Int { return s * 3 + i |> remainder(1009) }
      brindlet m { input n: Int = 50 derive d: Int = n |> repeat(f, 1) output d }`);
  } finally {
    globalThis.Function = engineFunction;
  }
  assertEqual(outcome.fast, outcome.plain, "results");
  assert(outcome.fast.startsWith("ok "), outcome.fast);
  assertEqual(sourceOf(outcome.program, "f"), undefined, "no generated source");
});
