// The prepared and shared paths of the Record stages against their plain
// computations, on random Records: the same results, step charges and checks.
import { assert, assertDeepEqual, assertEqual, test } from "../harness.mjs";
import { normalize } from "../../../quelt/runtime/values/values.mjs";
import { checkRecordFields, fieldTests } from "../../../quelt/runtime/values/records.mjs";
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
