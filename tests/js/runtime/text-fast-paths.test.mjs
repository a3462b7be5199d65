// The fast ways of join, len and each against their plain versions: join in a
// real run context (item steps prepaid, the size decided from the code units
// or measured once on the joined text) against the fake context, which takes
// the plain path (a step per item, the size summed piece by piece); len of
// long texts against a count of code points; each's result size against the
// canonical size of every result, at the item where it passes the limit.
import { assert, assertEqual, test } from "../harness.mjs";
import { createRunContext } from "../../../quelt/runtime/driver/context.mjs";
import { Ledger } from "../../../quelt/runtime/driver/ledger.mjs";
import { builtinFor } from "../../../quelt/runtime/eval/builtins.mjs";
import { noteTextUnits, textOperation, utf8Length } from "../../../quelt/runtime/values/text.mjs";
import { evaluateRaw, moduleOf } from "./evaluator-support.mjs";
import { countingContext, seededRandom } from "./fake-context.mjs";

const JOIN_LIMIT = 65536;

function runContext(maxSteps) {
  return createRunContext({
    program: {},
    ledger: new Ledger({ maxSteps }),
    pool: null,
    signal: new AbortController().signal,
    capabilities: new Set(),
    adapters: {},
    functions: new Map(),
    trace: [],
    deadline: Infinity,
  });
}

// "value|code steps" of one join.
function joinOutcome(values, separator, ctx, steps) {
  try {
    const result = textOperation("join", values, separator, ctx);
    return `${result.type}:${result.value} ${steps()}`;
  } catch (error) {
    return `${error.code} ${steps()}`;
  }
}

// The plain join against the fast one, on the array and on a frozen copy
// whose code units each has noted (when it holds only texts).
function sameJoin(values, separator, budget, label) {
  const plain = countingContext(budget);
  const expected = joinOutcome(values, separator, plain, () => plain.steps);
  const fast = runContext(budget);
  assertEqual(joinOutcome(values, separator, fast, () => fast.ledger.steps), expected, `${label} budget ${budget}`);
  if (values.every((value) => typeof value === "string")) {
    const noted = Object.freeze([...values]);
    noteTextUnits(noted, values.join("").length);
    const known = runContext(budget);
    assertEqual(joinOutcome(noted, separator, known, () => known.ledger.steps), expected, `${label} budget ${budget}, noted`);
  }
  return expected;
}

// Texts of units that stress the size: pairs (split across items and
// separators too), lone surrogates, two- and three-byte characters, ASCII.
const UNITS = ["\ud83d", "\ude00", "\ud800", "\udfff", "a", ",", "\u00e9", "\u20ac", "\u0000", '"'];

function randomTexts(next) {
  const random = (n) => Math.floor(next() * n);
  const piece = () => Array.from({ length: random(5) }, () => UNITS[random(UNITS.length)]).join("");
  return { random, piece };
}

test("join gives the plain join's text, failure and steps at every budget", () => {
  const { random, piece } = randomTexts(seededRandom(5));
  const cases = [
    [[], ","],
    [[""], ""],
    [["", "", ""], ""],
    [["a", "b"], "\ude00"],
    [["\ud83d", "\ude00"], ""],
  ];
  for (let trial = 0; trial < 60; trial += 1) cases.push([Array.from({ length: random(700) }, piece), piece()]);
  for (const [values, separator] of cases) {
    const label = JSON.stringify([values.slice(0, 4), separator, values.length]);
    const units = values.join(separator).length;
    const total = values.length + units;
    // around the item steps (prepaid in chunks of 256), and the unit charge
    const budgets = [0, 1, 255, 256, 257, 511, 513, values.length - 1, values.length, total - 1, total, total + 1];
    for (const budget of budgets) if (budget >= 0) sameJoin(values, separator, budget, label);
  }
  const mixed = ["a", 7, "b"];
  assertEqual(sameJoin(mixed, ",", 100, "a number among the texts"), "VALUE_TYPE 0");
});

test("join decides its size limit as the plain sum does, around every bound", () => {
  const { random, piece } = randomTexts(seededRandom(9));
  // code units at and past the limit, at a third of it (where 3-byte units may
  // pass it) and the UTF-8 size within a few bytes of the limit
  const fills = [
    () => JOIN_LIMIT, () => JOIN_LIMIT + 1, () => JOIN_LIMIT / 2,
    () => Math.floor(JOIN_LIMIT / 3), () => Math.floor(JOIN_LIMIT / 3) + 1,
  ];
  for (let trial = 0; trial < 120; trial += 1) {
    const values = Array.from({ length: 1 + random(40) }, piece);
    const separator = piece();
    const ascii = trial % 2 === 0;
    const pad = trial < 60
      ? fills[trial % fills.length]() - values.join(separator).length
      : JOIN_LIMIT - utf8Length(values.join(separator)) + random(9) - 4;
    values[random(values.length)] += (ascii ? "x" : "\u20ac").repeat(Math.max(0, ascii ? pad : Math.floor(pad / 3)));
    const label = `trial ${trial}`;
    const outcome = sameJoin(values, separator, 1e9, label);
    const fits = utf8Length(values.join(separator)) <= JOIN_LIMIT;
    assertEqual(outcome.startsWith("TEXT_JOIN_BYTES"), !fits, label);
  }
});

test("len counts code points of long texts as of short ones", () => {
  const len = builtinFor("len");
  const { random, piece } = randomTexts(seededRandom(3));
  const texts = ["", "x".repeat(33), "x".repeat(32) + "\u00e9", "\ud83d\ude00".repeat(40), "\ud800".repeat(50), "a".repeat(40) + "\ud83d"];
  for (let trial = 0; trial < 200; trial += 1) texts.push(Array.from({ length: random(40) }, piece).join(""));
  for (const text of texts) {
    assertEqual(len("len", [{ value: text, type: "Text" }], countingContext()).value, Array.from(text).length, JSON.stringify(text.slice(0, 12)));
  }
});

// Canonical bytes of a Text[]: the texts' JSON texts, commas and brackets.
function canonicalTextsBytes(texts) {
  let bytes = 2;
  texts.forEach((text, i) => (bytes += (i > 0 ? 1 : 0) + utf8Length(JSON.stringify(text))));
  return bytes;
}

test("each fails its result size at the item where the canonical size passes the limit", async () => {
  const limit = 1048576;
  const next = seededRandom(21);
  const random = (n) => Math.floor(next() * n);
  // escaped units (6 bytes of JSON each: control characters, lone surrogates)
  // make the bound tight; plain ones leave it far from the exact size
  const fillers = ["\u0001", "\ud800", "y", "\u00e9", '"', "\ud83d\ude00"];
  for (let trial = 0; trial < 8; trial += 1) {
    const filler = fillers[trial % fillers.length];
    const unitBytes = utf8Length(JSON.stringify(filler)) - 2;
    // texts sized to fill the limit in `target` items (at least 17: each text
    // within its own 65536 UTF-8 bytes), a few more items after them
    const target = 17 + random(20);
    const count = target + random(4);
    const perItem = Math.floor(limit / target / unitBytes) + random(3) - 1;
    const items = Array.from({ length: count }, () => filler.repeat(Math.max(0, perItem + random(5) - 2)));
    let failing = -1;
    for (let k = 0; k < items.length && failing < 0; k += 1) if (canonicalTextsBytes(items.slice(0, k + 1)) > limit) failing = k;
    const outcome = await evaluateRaw(
      moduleOf("Text[]", "x |> each(id)", { declarations: "fn id(t: Text) -> Text { return t }", inputs: "input x: Text[]" }),
      { inputs: { x: items } },
    );
    const label = `trial ${trial}: ${count} items of ${items[0].length} units`;
    if (failing < 0) {
      assertEqual(outcome.error, undefined, label);
      assertEqual(outcome.item.value.length, items.length, label);
    } else {
      assertEqual(outcome.error?.code, "EACH_RESULT_BYTES", label);
      // the array and the each node, then two steps per item up to the failing one
      assertEqual(outcome.steps, 2 + (failing + 1) * 2, label);
    }
  }
});

test("join over each's results, whose code units each notes", async () => {
  const declarations = "fn id(t: Text) -> Text { return t }";
  const cases = [
    [["a", "\ud83d", "\ude00", "\u00e9"], "a\ud83d\ude00\u00e9"],
    [[], ""],
    [["x".repeat(40000), "y".repeat(25536)], "x".repeat(40000) + "y".repeat(25536)],
    [["x".repeat(40000), "y".repeat(25537)], "TEXT_JOIN_BYTES"],
    [["\u20ac".repeat(20000), "\u20ac".repeat(1845), "a"], "\u20ac".repeat(21845) + "a"],
    [["\u20ac".repeat(20000), "\u20ac".repeat(1845), "ab"], "TEXT_JOIN_BYTES"],
  ];
  for (const [items, expected] of cases) {
    const viaEach = await evaluateRaw(moduleOf("Text", 'x |> each(id) |> join("")', { declarations, inputs: "input x: Text[]" }), { inputs: { x: items } });
    const direct = await evaluateRaw(moduleOf("Text", 'x |> join("")', { inputs: "input x: Text[]" }), { inputs: { x: items } });
    const label = JSON.stringify(items.map((item) => item.slice(0, 3)));
    assert((viaEach.error?.code ?? viaEach.item.value) === expected, `${label} through each`);
    assert((direct.error?.code ?? direct.item.value) === expected, label);
    // each's node, two steps an item; the join's steps are the same either way
    assertEqual(viaEach.steps, direct.steps + 1 + 2 * items.length, label);
  }
});
