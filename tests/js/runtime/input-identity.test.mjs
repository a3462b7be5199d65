// Input admission shortcuts checked against plain references on generated
// data: the version of every input (the hash of its canonical text, written
// here independently), the JSON size that bounds the input record, and the
// summary an admitted Record array carries (the one jsonCopy gives the same
// array).
import { test, assert, assertDeepEqual, assertEqual, assertRejects, assertThrows } from "../harness.mjs";
import { compileModule } from "quelt/compiler.mjs";
import { UNKNOWN, execute } from "quelt/runtime.mjs";
import { inputCopy } from "../../../quelt/runtime/driver/plans.mjs";
import { jsonByteSize } from "../../../quelt/runtime/values/json-size.mjs";
import { admittedSummary, canonical, jsonCopy, normalize } from "../../../quelt/runtime/values/values.mjs";
import { createRandom } from "../../fuzz/fuzz-lib.mjs";
import { runtimeHash, utf8Bytes } from "./driver-support.mjs";

const INPUT_LIMIT = { code: "INPUT_LIMIT", message: "Превышен размер входных данных." };

// The canonical text, written the plain way: names sorted by code units,
// negative zero as "-0", texts as JSON writes them.
function referenceCanonical(value) {
  if (value === UNKNOWN) return '{"kind":"quelt-unknown"}';
  if (value === null) return "null";
  switch (typeof value) {
    case "number":
      return Object.is(value, -0) ? "-0" : String(value);
    case "string":
      return JSON.stringify(value);
    case "boolean":
      return String(value);
  }
  if (Array.isArray(value)) return "[" + value.map(referenceCanonical).join(",") + "]";
  const names = Object.keys(value).sort();
  return "{" + names.map((name) => JSON.stringify(name) + ":" + referenceCanonical(value[name])).join(",") + "}";
}

const TEXTS = ["", "a", "é", "\u{1F600}", "\ud800", "q\"\\\n\t\u0001", "x".repeat(70), "é".repeat(40), "-0", "[1]"];
const NUMBERS = [0, -0, 1, -1, 0.1, 1e21, 1e-7, 5e-324, -1.5, 9007199254740991];
const NAMES = ["a", "b", "B", "ab", "10", "9", "", "__proto__", "é", "z"];

function scalar(random) {
  switch (random.int(5)) {
    case 0:
      return random.pick(TEXTS);
    case 1:
      return random.pick(NUMBERS);
    case 2:
      return random.chance(0.5);
    case 3:
      return null;
    default:
      return random.int(1000);
  }
}

// A Record of scalars, arrays and nested Records, its names in any order.
function record(random, depth) {
  const fields = {};
  const count = random.int(5);
  for (let i = 0; i < count; i += 1) {
    const name = random.pick(NAMES);
    const kind = depth > 0 ? random.int(6) : 0;
    if (kind === 4) fields[name] = record(random, depth - 1);
    else if (kind === 5) fields[name] = Array.from({ length: random.int(4) }, () => (random.chance(0.3) ? record(random, depth - 1) : scalar(random)));
    else fields[name] = scalar(random);
  }
  return JSON.parse(JSON.stringify(fields), (key, value) => value); // own order as parsed
}

function generatedInputs(random) {
  const length = random.pick([0, 1, 2, 7, 33]);
  const list = (make) => Array.from({ length }, make);
  return {
    ints: list(() => random.pick([0, -0, 1, -7, 9007199254740991, random.int(100000)])),
    floats: list(() => random.pick(NUMBERS)),
    texts: list(() => random.pick(TEXTS)),
    truths: list(() => random.pick(["yes", "no", "unknown"])),
    rows: list(() => (random.chance(0.2) ? { b: -0, a: 1 } : record(random, 2))),
    one: record(random, 2),
    maybe: random.chance(0.5) ? null : random.int(10),
  };
}

const PROGRAM = compileModule(
  "brindlet m { input ints: Int[] input floats: Float[] input texts: Text[] input truths: Truth[] " +
    "input rows: Record[] input one: Record input maybe: Int? output ints }",
);
const TYPES = Object.fromEntries(PROGRAM.inputs.map((input) => [input.name, input.type]));

test("input versions are the hashes of the canonical texts of the admitted inputs", async () => {
  const random = createRandom(20261213);
  for (let round = 0; round < 12; round += 1) {
    const supplied = generatedInputs(random);
    const receipt = await execute(PROGRAM, supplied);
    for (const [name, type] of Object.entries(TYPES)) {
      const admitted = receipt.values[name];
      const text = '{"type":' + JSON.stringify(type) + ',"value":' + referenceCanonical(admitted) + "}";
      assertEqual(receipt.versions.inputs[name], await runtimeHash(text), `round ${round}, ${name}: ${text.slice(0, 200)}`);
      assertEqual(canonical(admitted), referenceCanonical(admitted), `canonical ${name}`);
    }
    // Int admission turns -0 into 0; Float keeps it.
    assert(receipt.values.ints.every((n) => !Object.is(n, -0)), "no -0 among Ints");
    assertDeepEqual(receipt.values.floats.map((n) => Object.is(n, -0)), supplied.floats.map((n) => Object.is(n, -0)));
  }
});

test("an admitted Record array carries the summary jsonCopy gives the same array", () => {
  const random = createRandom(7);
  const fields = ["members", "bytes", "height", "canonicalBytes", "json"];
  const pick = (summary) => Object.fromEntries(fields.map((field) => [field, summary[field]]));
  const arrays = [[], [{}], [{ b: 1, a: 2 }], [{ a: -0 }, { a: 1 }], [{ a: [{ b: {} }] }]];
  for (let i = 0; i < 20; i += 1) arrays.push(Array.from({ length: random.int(6) }, () => record(random, 3)));
  for (const rows of arrays) {
    const label = JSON.stringify(rows).slice(0, 200);
    const admitted = normalize(rows, "Record[]");
    assertDeepEqual(pick(admittedSummary(admitted)), pick(admittedSummary(jsonCopy(rows))), label);
    assertEqual(jsonByteSize(admitted), utf8Bytes(JSON.stringify(admitted)), `JSON size ${label}`);
    assertEqual(canonical(admitted), referenceCanonical(rows), `canonical ${label}`);
    // Each item keeps a text of its own from the array's, and a selection of
    // the items in another order is written from them.
    admitted.forEach((item, i) => assertEqual(canonical(item), referenceCanonical(rows[i]), `item ${i} of ${label}`));
    const reversed = Object.freeze([...admitted].reverse());
    assertEqual(canonical(reversed), referenceCanonical([...rows].reverse()), `reversed ${label}`);
    // Admitted again (a copy of the copy) it keeps the same summary.
    assertDeepEqual(pick(admittedSummary(normalize(admitted, "Record[]"))), pick(admittedSummary(admitted)), `again ${label}`);
  }
});

test("a Record array above the Record bounds keeps failing where it is taken as one Record", async () => {
  // 4096 members are the most one Record may hold: the array's summary shows
  // more, so a Record made of it is walked and refused as before.
  const rows = Array.from({ length: 2048 }, (_, i) => ({ i }));
  const admitted = normalize(rows, "Record[]");
  assertEqual(admittedSummary(admitted).members, 4096);
  assertThrows(() => jsonCopy({ rows: admitted }), { code: "RECORD_LIMIT" });
  assertThrows(() => jsonCopy({ rows }), { code: "RECORD_LIMIT" });
  const program = compileModule('brindlet m { input rows: Record[] derive r: Record = {rows: rows} output r }');
  await assertRejects(execute(program, { rows }), { code: "RECORD_LIMIT" });
});

test("the input bound counts arrays of plain scalars as their JSON text counts", () => {
  // JSON writes -0 as 0, one byte shorter than its canonical text; é is one
  // code unit and two bytes. The last text fills the record up to the bound.
  const limit = 1048576;
  const program = compileModule("brindlet m { input fs: Float[] input ts: Text[] input n: Int output n }");
  const fs = Array.from({ length: 4096 }, () => -0);
  const texts = Array.from({ length: 17 }, () => "é".repeat(30000));
  const base = utf8Bytes(JSON.stringify({ fs, ts: [...texts, ""], n: 1 }));
  const exact = { fs, ts: [...texts, "a".repeat(limit - base)], n: 1 };
  assertEqual(utf8Bytes(JSON.stringify(exact)), limit);
  const copy = inputCopy(program, exact);
  assert(Object.is(copy.fs[0], -0), "Float keeps -0");
  const over = { fs, ts: [...texts, "a".repeat(limit - base + 1)], n: 1 };
  assertThrows(() => inputCopy(program, over), INPUT_LIMIT);
  // The same bound with the Float array written last.
  const reordered = compileModule("brindlet m { input n: Int input ts: Text[] input fs: Float[] output n }");
  inputCopy(reordered, exact);
  assertThrows(() => inputCopy(reordered, over), INPUT_LIMIT);
});
