// The prepared and shared paths of the Record stages against their plain
// computations, on random Records: the same results, step charges and checks.
import { assert, assertDeepEqual, assertEqual, test } from "../harness.mjs";
import { compileModule } from "quelt/compiler.mjs";
import { RuntimeDiagnostic } from "../../../quelt/runtime/values/diagnostics.mjs";
import { admittedSummary, canonicalSize, normalize } from "../../../quelt/runtime/values/values.mjs";
import { evaluateSync } from "../../../quelt/runtime/eval/kernel.mjs";
import { planFor } from "../../../quelt/runtime/driver/plans.mjs";
import { typedTransition } from "../../../quelt/runtime/values/schemas.mjs";
import { checkRecordFields, fieldTests, recordFields } from "../../../quelt/runtime/values/records.mjs";
import { countingContext, seededRandom } from "./fake-context.mjs";

const TYPES = ["Int", "Float", "Text", "Truth", "Record", "Int[]", "Text[]", "Truth[]", "Record[]", "Float[]", "Bogus", "Bogus[]"];
const KEYS = ["a", "b", "c", "bonus", "__proto__", "é"];

function pick(random, items) {
  return items[Math.floor(random() * items.length)];
}

function randomScalar(random) {
  return pick(random, [0, 1, -3, 1.5, 2 ** 53, "x", "", "yes", "unknown", null, true, { kind: "quelt-unknown" }, {}, { a: 1 }]);
}

function randomRecord(random) {
  const value = {};
  for (const key of KEYS) {
    if (random() < 0.3) continue;
    const field = random() < 0.4 ? Array.from({ length: Math.floor(random() * 4) }, () => randomScalar(random)) : randomScalar(random);
    Object.defineProperty(value, key, { value: field, enumerable: true, writable: true, configurable: true });
  }
  return normalize(value, "Record");
}

function randomFields(random) {
  return Array.from({ length: Math.floor(random() * 4) }, () => ({ key: pick(random, KEYS), type: pick(random, TYPES) }));
}

function frozenFields(fields) {
  return Object.freeze(fields.map((field) => Object.freeze({ ...field })));
}

function checked(record, fields) {
  const ctx = countingContext();
  const report = checkRecordFields(record, fields, ctx);
  return { report, charges: ctx.charges, checks: ctx.checks };
}

test("checkFields: prepared field tests and shared reports match the field-by-field check", () => {
  const random = seededRandom(7);
  for (let round = 0; round < 400; round += 1) {
    const record = randomRecord(random);
    const fields = randomFields(random);
    const frozen = frozenFields(fields);
    assert(fieldTests(fields) === null, "an open list is read field by field");
    assert(fieldTests(frozen) !== null, "a frozen list is prepared");
    const plain = checked(record, fields);
    const prepared = checked(record, frozen);
    const again = checked(record, frozen);
    assertDeepEqual(prepared, plain, JSON.stringify({ record, fields }));
    assertDeepEqual(again, plain);
    // the report is what admitting it afresh gives
    assertDeepEqual(plain.report, normalize({ ...plain.report }, "Record"));
    assert(Object.isFrozen(plain.report) && Object.getPrototypeOf(plain.report) === null);
    assertEqual(Object.keys(plain.report).join(), "valid,code,field,expected,index");
  }
});

test("checkFields: reports on long names and odd entries are admitted each time", () => {
  const long = "n".repeat(200);
  const record = normalize({ [long]: "text" }, "Record");
  const fields = frozenFields([{ key: long, type: "Int" }]);
  const first = checkRecordFields(record, fields, countingContext());
  const second = checkRecordFields(record, fields, countingContext());
  assertDeepEqual(first, { valid: "no", code: "FIELD_TYPE", field: long, expected: "Int", index: -1 });
  assertDeepEqual(second, first);
  // an entry that is no {key: text, type: text} keeps the list unprepared
  assert(fieldTests(Object.freeze([Object.freeze({ key: 1, type: "Int" })])) === null);
  assert(fieldTests(Object.freeze([{ key: "a", type: "Int" }])) === null);
});

// A counting context; with `fast`, it also prepays and ticks as the run's
// context does, so the stages take their whole-array ways.
function stageContext(program, fast, maxSteps) {
  const ledger = { steps: 0 };
  const ctx = {
    program,
    functions: planFor(program).functions,
    ledger,
    check() {},
    step(n = 1) {
      if (ledger.steps + n > maxSteps) throw new RuntimeDiagnostic("STEP_BUDGET", "Исчерпан общий бюджет шагов.");
      ledger.steps += n;
    },
  };
  if (fast) {
    ctx.blocks = 0;
    ctx.prepay = (n) => {
      if (ledger.steps + n > maxSteps) return false;
      ledger.steps += n;
      return true;
    };
    ctx.tick = () => {};
  }
  return ctx;
}

function evaluated(program, rows, fast, maxSteps = Infinity) {
  const ctx = stageContext(program, fast, maxSteps);
  const env = new Map([["rows", { value: normalize(rows, "Record[]"), type: "Record[]" }]]);
  const values = {};
  try {
    for (const derive of program.derives) {
      const result = typedTransition(evaluateSync(derive.expression, env, ctx), derive.type, ctx);
      env.set(derive.name, result);
      values[derive.name] = result.value;
    }
  } catch (error) {
    return { failed: error.code + " " + error.message, values, steps: ctx.ledger.steps };
  }
  return { values, steps: ctx.ledger.steps };
}

const STAGES = compileModule(`
fn score(r: Record) -> Int { return readInt(r, "n") }
fn label(r: Record) -> Text { return readText(r, "t") }
fn kept(r: Record) -> Truth { return readInt(r, "n") > 3 }
brindlet stages {
  input rows: Record[]
  derive a: Record[] = rows |> sortBy(score)
  derive b: Record[] = rows |> filter(kept)
  derive c: Record[] = rows |> sortBy(label) |> filter(kept)
  derive d: Record[] = a |> concat(b) |> append(rows |> at(0))
  output d
}`);

function randomRows(random, count, big) {
  return Array.from({ length: count }, (_, i) => {
    const row = { n: Math.floor(random() * 10), t: String.fromCharCode(97 + Math.floor(random() * 5)).repeat(1 + Math.floor(random() * 3)) };
    if (random() < 0.3) row.more = { list: [i, "x", { deep: [1, 2] }] };
    if (big) row.pad = "p".repeat(40000);
    return row;
  });
}

test("sortBy, filter, concat on admitted Records: the whole-array ways end as the item-by-item ones under every budget", () => {
  const random = seededRandom(11);
  const cases = [randomRows(random, 1, false), randomRows(random, 7, false), randomRows(random, 40, false), randomRows(random, 30, true)];
  for (const rows of cases) {
    const plain = evaluated(STAGES, rows, false);
    const fast = evaluated(STAGES, rows, true);
    assertDeepEqual(fast, plain, `${rows.length} rows`);
    const budgets = new Set([0, 1, plain.steps - 1, plain.steps]);
    for (let i = 0; i < 12; i += 1) budgets.add(Math.floor(random() * plain.steps));
    for (const budget of budgets) {
      assertDeepEqual(evaluated(STAGES, rows, true, budget), evaluated(STAGES, rows, false, budget), `${rows.length} rows, budget ${budget}`);
    }
  }
});

test("sortBy's result size at the limit and one byte past it, on admitted Records", () => {
  const limit = 1048576;
  const row = (n, padding) => ({ n, t: "a", pad: "p".repeat(padding) });
  // the canonical bytes of a row besides its padding (n of one digit)
  const base = canonicalSize(normalize(row(0, 0), "Record"));
  const count = 20;
  const each = Math.floor((limit - 2 - (count - 1)) / count) - base;
  const rest = limit - 2 - (count - 1) - count * (each + base);
  for (const extra of [0, 1]) {
    const rows = Array.from({ length: count }, (_, i) => row(i % 10, each + (i === 0 ? rest + extra : 0)));
    const plain = evaluated(STAGES, rows, false);
    // at the limit the sort passes (the concat after it is too large)
    assertEqual(plain.values.a !== undefined, extra === 0);
    if (extra === 1) assertEqual(plain.failed, "SORT_RESULT_BYTES Полный результат sortBy превышает лимит UTF-8.");
    assertDeepEqual(evaluated(STAGES, rows, true), plain, `${extra} past the limit`);
  }
});

// A counting context that also ticks (the run's context does), so the Record
// walks may take admitted data's summaries.
function tickingContext() {
  const ctx = countingContext();
  ctx.tick = () => {};
  return ctx;
}

function fieldsOutcome(record, key, value, remove, ctx) {
  try {
    return { record: recordFields(record, key, value, remove, ctx).value, charges: ctx.charges };
  } catch (error) {
    return { failed: error.code + " " + error.message, charges: ctx.charges };
  }
}

// A value as Record admission leaves it inside a Record: with its summary.
function admitted(value) {
  return normalize({ value }, "Record").value;
}

// A Record of `height` levels: {a: {a: ... {a: 1}}}.
function nestedRecord(height) {
  let value = 1;
  for (let i = 0; i < height; i += 1) value = { a: value };
  return normalize(value, "Record");
}

test("withField and withoutField take admitted values' summaries exactly where the walk would find no bound", () => {
  const random = seededRandom(5);
  const wide = admitted(Array.from({ length: 4000 }, (_, i) => i));
  const long = admitted(["x".repeat(60000), "y".repeat(60000)]);
  // {big: wide} and 94 or 95 more items: at the member bound, one past it
  const nearBound = [admitted(Array.from({ length: 94 }, (_, i) => i)), admitted(Array.from({ length: 95 }, (_, i) => i))];
  const bigRecord = normalize(Object.fromEntries(Array.from({ length: 17 }, (_, i) => ["k" + i, "z".repeat(60000)])), "Record");
  const values = [1, "t", null, nestedRecord(1), nestedRecord(22), nestedRecord(23), nestedRecord(24), admitted([[[1]], [2]]), wide, long, ...nearBound, randomRecord(random), { plain: [1, 2] }];
  assert(admittedSummary(wide) !== undefined && admittedSummary(nestedRecord(3)) !== undefined);
  const records = [randomRecord(random), randomRecord(random), normalize({ big: wide }, "Record"), bigRecord];
  for (const record of records) {
    for (const value of values) {
      for (const [key, remove] of [["a", false], ["new", false], ["a", true], ["big", true]]) {
        const label = `${Object.keys(record).join()} ${remove ? "without" : "with"} ${key}`;
        const plain = fieldsOutcome(record, key, value, remove, countingContext());
        assertDeepEqual(fieldsOutcome(record, key, value, remove, tickingContext()), plain, label);
      }
    }
  }
  // the bounds are met on both ways
  const outcomes = values.map((value) => fieldsOutcome(records[0], "new", value, false, tickingContext()).failed);
  assert(outcomes.includes("RECORD_LIMIT Превышена глубина Record."), "depth");
  assert(fieldsOutcome(records[2], "more", nearBound[0], false, tickingContext()).failed === undefined);
  assert(fieldsOutcome(records[2], "more", nearBound[1], false, tickingContext()).failed === "RECORD_LIMIT Record содержит слишком много элементов.");
  assert(fieldsOutcome(bigRecord, "more", long, false, tickingContext()).failed === "RECORD_LIMIT Превышен размер Record.");
});

const CHECKS = compileModule(`
schema S { a: Int, b: Text[], c: Truth }
fn reportCode(r: Record) -> Int { return len(readText(r |> checkFields({a: "Int", b: "Text[]", c: "Truth", d: "Record"}), "code")) }
fn admittedA(r: Record) -> Int { return r |> asSchema(S) |> field("a") }
result Rk: Int
fn rk(r: Record) -> Rk {
  return choose(readText(r |> checkFields({a: "Int"}), "valid") == "yes", readInt(r, "a") |> ok(Rk), "bad" |> err(Rk), "u" |> err(Rk))
}
fn twice(n: Int) -> Int { return n * 2 }
fn size(t: Text) -> Int { return len(t) }
fn matched(r: Record) -> Int { return rk(r) |> match(twice, size) }
fn lastKey(r: Record) -> Text { return r |> keys() |> join(",") }
brindlet checks {
  input rows: Record[]
  derive codes: Int[] = rows |> each(reportCode)
  derive matches: Int[] = rows |> each(matched)
  derive names: Text[] = rows |> each(lastKey)
  derive firsts: Int[] = rows |> each(admittedA)
  output firsts
}`);

function checkRows(random, count, passing) {
  const pickOf = (items) => items[Math.floor(random() * items.length)];
  return Array.from({ length: count }, () => {
    const row = {};
    if (passing || random() < 0.9) row.a = passing ? Math.floor(random() * 100) : pickOf([1, -4, 1.5, "x"]);
    if (passing || random() < 0.9) row.b = passing ? ["x", "y"].slice(0, Math.floor(random() * 3)) : pickOf([[], ["x"], ["x", 2], "x"]);
    if (passing || random() < 0.9) row.c = pickOf(passing ? ["yes", null, { kind: "quelt-unknown" }, "unknown"] : ["yes", true, { kind: "quelt-unknown" }, { kind: "other" }]);
    if (random() < 0.5) row.d = pickOf([{}, { e: [1] }, [], 3]);
    return row;
  });
}

test("checkFields, asSchema, field, match and keys charged at once end as when charged step by step, under every budget", () => {
  const random = seededRandom(23);
  for (const rows of [checkRows(random, 12, true), checkRows(random, 12, false), checkRows(random, 1, true)]) {
    const plain = evaluated(CHECKS, rows, false);
    assertDeepEqual(evaluated(CHECKS, rows, true), plain, JSON.stringify(rows));
    const budgets = new Set([0, plain.steps - 1, plain.steps]);
    for (let i = 0; i < 20; i += 1) budgets.add(Math.floor(random() * plain.steps));
    for (const budget of budgets) {
      assertDeepEqual(evaluated(CHECKS, rows, true, budget), evaluated(CHECKS, rows, false, budget), `budget ${budget}`);
    }
  }
});

test("keys whose sort needs more steps than are counted ahead go the charged way", () => {
  const prefix = "p".repeat(200);
  const record = Object.fromEntries(Array.from({ length: 120 }, (_, i) => [prefix + String(1000 + ((i * 37) % 120)), i]));
  const plain = evaluated(CHECKS, [record], false);
  assert(plain.steps > 65536, "more steps than the count ahead takes");
  assertDeepEqual(evaluated(CHECKS, [record], true), plain);
  for (const budget of [1000, 70000, plain.steps - 1]) {
    assertDeepEqual(evaluated(CHECKS, [record], true, budget), evaluated(CHECKS, [record], false, budget), `budget ${budget}`);
  }
});
