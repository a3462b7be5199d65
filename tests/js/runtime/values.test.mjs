import { assert, assertDeepEqual, assertEqual, assertThrows, test } from "../harness.mjs";
import { RuntimeDiagnostic } from "../../../quelt/runtime/values/diagnostics.mjs";
import { UNKNOWN, base, boundedText, canonical, canonicalSize, dataKeys, dense, ev, isUnknown, jsonCopy, normalize, ownObject, unknownMarker } from "../../../quelt/runtime/values/values.mjs";
import { recordWork } from "../../../quelt/runtime/values/records.mjs";
import { utf8Length } from "../../../quelt/runtime/values/utf8.mjs";
import { seededRandom } from "./fake-context.mjs";

const fault = (code, message) => ({ type: RuntimeDiagnostic, code, message });
const INT = fault("VALUE_TYPE", "Int требует безопасное целое число.");
const FLOAT = fault("VALUE_TYPE", "Float требует конечное число.");
const TRUTH = fault("VALUE_TYPE", "Truth требует yes, no или unknown; числа и Boolean не преобразуются.");
const RECORD = fault("VALUE_TYPE", "Record требует JSON-объект.");
const TEXT_LIMIT = fault("TEXT_LIMIT", "Строка имеет неверный тип или превышает лимит UTF-8.");
const ARRAY_SHAPE = fault("ARRAY_SCHEMA", "Ожидается плотный массив в пределах лимита.");
const ARRAY_HOLES = fault("ARRAY_SCHEMA", "Пропуски и getters в массиве не разрешены.");
const DEPTH = fault("RECORD_LIMIT", "Превышена глубина Record.");
const SIZE = fault("RECORD_LIMIT", "Превышен размер Record.");
const ITEMS = fault("RECORD_LIMIT", "Record содержит слишком много элементов.");
const FIELDS = fault("RECORD_LIMIT", "Record содержит слишком много полей.");
const CYCLE = fault("VALUE_TYPE", "Record должен содержать конечные JSON-данные без циклов.");
const NOT_FINITE = fault("VALUE_TYPE", "JSON-число должно быть конечным.");
const NOT_DATA = fault("VALUE_SCHEMA", "Ожидается объект данных.");
const HIDDEN = fault("VALUE_SCHEMA", "Символы, скрытые поля и getters не разрешены.");

const marker = () => ({ kind: "quelt-unknown" });
const nested = (levels, inner = {}) => {
  let value = inner;
  for (let i = 0; i < levels; i += 1) value = { a: value };
  return value;
};
const isNegativeZero = (value) => Object.is(value, -0);

test("the unknown value is one frozen object recognised by identity", () => {
  assert(Object.isFrozen(UNKNOWN));
  assertDeepEqual(Object.keys(UNKNOWN), ["kind"]);
  assertEqual(UNKNOWN.kind, "quelt-unknown");
  assert(isUnknown(UNKNOWN));
  assert(!isUnknown(marker()));
  assert(!isUnknown(null));
  assertDeepEqual(ev(1, "Int"), { value: 1, type: "Int" });
  assertEqual(base("Int[]?"), "Int[]");
  assertEqual(base("Text"), "Text");
});

test("normalize admits each built-in type by its rule", () => {
  const accepted = [
    [5.0, "Int", 5],
    [-0, "Int", 0],
    [9007199254740991, "Int", 9007199254740991],
    [-9007199254740991, "Int", -9007199254740991],
    [null, "Int?", UNKNOWN],
    [marker(), "Text?", UNKNOWN],
    [UNKNOWN, "Float?", UNKNOWN],
    [1.5, "Float", 1.5],
    [3, "Float", 3],
    ["", "Text", ""],
    ["yes", "Truth", "yes"],
    ["no", "Truth", "no"],
    ["unknown", "Truth", UNKNOWN],
    [null, "Truth", UNKNOWN],
    [marker(), "Truth", UNKNOWN],
    [UNKNOWN, "Truth", UNKNOWN],
    ["no", "Truth?", "no"],
  ];
  for (const [value, type, expected] of accepted) {
    assertEqual(normalize(value, type), expected, `${String(value)} as ${type}`);
  }
  assert(isNegativeZero(normalize(-0, "Float")), "negative zero stays a Float");
});

test("normalize refuses values outside their type", () => {
  const refused = [
    [9007199254740992, "Int", INT],
    [1.5, "Int", INT],
    ["1", "Int", INT],
    [null, "Int", INT],
    [UNKNOWN, "Int", INT],
    [Infinity, "Float", FLOAT],
    [NaN, "Float", FLOAT],
    ["1", "Float", FLOAT],
    [true, "Truth", TRUTH],
    [1, "Truth", TRUTH],
    ["Yes", "Truth", TRUTH],
    [{ kind: "quelt-unknown", extra: 1 }, "Truth", TRUTH],
    [UNKNOWN, "Text", TEXT_LIMIT],
    [5, "Text", TEXT_LIMIT],
    [null, "Record", RECORD],
    [[], "Record", RECORD],
    [new Date(0), "Record", RECORD],
    [null, "Int[]", ARRAY_SHAPE],
    [[1, "x"], "Int[]", INT],
    [1, "Shape", fault("VALUE_TYPE", "Неподдерживаемый тип Shape.")],
    [1, "Shape?", fault("VALUE_TYPE", "Неподдерживаемый тип Shape?.")],
    [1, "EmptyArray", fault("VALUE_TYPE", "Неподдерживаемый тип EmptyArray.")],
  ];
  for (const [value, type, expected] of refused) {
    assertThrows(() => normalize(value, type), expected, `${String(value)} as ${type}`);
  }
});

test("normalize copies arrays item by item and freezes them", () => {
  const source = [null, "unknown", "yes", marker()];
  const truths = normalize(source, "Truth[]");
  assert(truths !== source && Object.isFrozen(truths));
  assertDeepEqual(truths, [UNKNOWN, UNKNOWN, "yes", UNKNOWN]);
  assertEqual(normalize(null, "Int[]?"), UNKNOWN);
  assertDeepEqual(normalize([-0, 2], "Int[]?"), [0, 2]);
  const records = normalize([{ b: 1 }], "Record[]");
  assertEqual(Object.getPrototypeOf(records[0]), null);
});

test("boundedText measures UTF-8 with unpaired surrogates as three bytes", () => {
  const cases = [
    ["a".repeat(65536), true],
    ["a".repeat(65537), false],
    ["\u20ac".repeat(21845) + "a", true], // 65536 bytes
    ["\u20ac".repeat(21846), false], // 65538 bytes
    ["\ud800".repeat(21845) + "a", true],
    ["\ud800".repeat(21845) + "ab", false],
    ["\u{1f600}".repeat(16384), true], // pairs count 4, not 6
    ["\u{1f600}".repeat(16384) + "a", false],
  ];
  for (const [text, passes] of cases) {
    if (passes) assertEqual(boundedText(text), text);
    else assertThrows(() => boundedText(text), TEXT_LIMIT);
  }
  assertEqual(boundedText("\ud800", 3), "\ud800");
  assertThrows(() => boundedText("\ud800", 2), TEXT_LIMIT);
  assertThrows(() => boundedText(null), TEXT_LIMIT);
});

test("ownObject and dataKeys accept only plain data objects", () => {
  assert(ownObject({}) && ownObject(Object.create(null)));
  for (const value of [null, [], new Map(), new (class Shape {})(), "x", 1]) assert(!ownObject(value));
  assertDeepEqual(dataKeys({ b: 1, 2: 0, a: 2, 1: 0 }), ["1", "2", "b", "a"]);
  const hidden = {};
  Object.defineProperty(hidden, "x", { value: 1, enumerable: false });
  const getter = { get x() { return 1; } };
  const symbol = { [Symbol("s")]: 1 };
  for (const value of [hidden, getter, symbol]) assertThrows(() => dataKeys(value), HIDDEN);
  assertThrows(() => dataKeys([]), NOT_DATA);
  assertThrows(() => dataKeys(5, "INPUT_SCHEMA"), { code: "INPUT_SCHEMA", message: "Ожидается объект данных." });
});

test("dense accepts only dense arrays within the limit", () => {
  const named = [1, 2];
  named.extra = 3;
  const getter = [1, 2];
  Object.defineProperty(getter, 1, { get: () => 2, enumerable: true });
  const hidden = [1];
  Object.defineProperty(hidden, 0, { value: 1, enumerable: false });
  // eslint-disable-next-line no-sparse-arrays
  const holey = [1, , 3];
  const shapeFaults = [[named], [holey], ["abc"], [{ length: 0 }], [new Array(4097).fill(0)], [[1, 2, 3], 2]];
  for (const [value, limit] of shapeFaults) assertThrows(() => dense(value, limit), ARRAY_SHAPE);
  for (const value of [getter, hidden]) assertThrows(() => dense(value), ARRAY_HOLES);
  const full = new Array(4096).fill(0);
  assertEqual(dense(full), full);
});

test("unknownMarker recognises UNKNOWN, null and the stored marker only", () => {
  const hidden = {};
  Object.defineProperty(hidden, "kind", { value: "quelt-unknown", enumerable: false });
  const cases = [
    [UNKNOWN, true],
    [null, true],
    [marker(), true],
    [Object.assign(Object.create(null), { kind: "quelt-unknown" }), true],
    [hidden, true],
    [{ kind: "quelt-unknown", other: 1 }, false],
    [{ kind: "unknown" }, false],
    [{ get kind() { return "quelt-unknown"; } }, false],
    [["quelt-unknown"], false],
    ["unknown", false],
    [undefined, false],
  ];
  for (const [value, expected] of cases) assertEqual(unknownMarker(value), expected, JSON.stringify(value));
});

test("jsonCopy makes a frozen, prototype-free copy in own-key order", () => {
  const source = { b: [1, { c: "x" }], 1: null, a: -0, t: true };
  const copy = jsonCopy(source);
  assert(copy !== source);
  assertEqual(Object.getPrototypeOf(copy), null);
  assertDeepEqual(Object.keys(copy), ["1", "b", "a", "t"]);
  assert(Object.isFrozen(copy) && Object.isFrozen(copy.b) && Object.isFrozen(copy.b[1]));
  assert(isNegativeZero(copy.a));
  const field = Object.getOwnPropertyDescriptor(copy, "b");
  assert(field.enumerable && !field.writable && !field.configurable);
  const withProto = jsonCopy(JSON.parse('{"__proto__": {"x": 1}}'));
  assertDeepEqual(Object.keys(withProto), ["__proto__"]);
  assertEqual(Object.getPrototypeOf(withProto), null);
  const stored = normalize({ flag: UNKNOWN }, "Record").flag;
  assert(stored !== UNKNOWN && unknownMarker(stored));
});

test("jsonCopy bounds depth at 24 levels", () => {
  jsonCopy(nested(24));
  assertThrows(() => jsonCopy(nested(25)), DEPTH);
  jsonCopy(nested(23, [5]));
  assertThrows(() => jsonCopy(nested(24, [5])), DEPTH, "a scalar at depth 25");
});

test("jsonCopy bounds the members of the whole Record", () => {
  const zeros = (n) => new Array(n).fill(0);
  jsonCopy({ a: zeros(4095) });
  assertThrows(() => jsonCopy({ a: zeros(4096) }), ITEMS);
  jsonCopy({ a: zeros(4092), b: { x: 1, y: 2 } });
  assertThrows(() => jsonCopy({ a: zeros(4093), b: { x: 1, y: 2 } }), FIELDS);
  const many = {};
  for (let i = 0; i < 4097; i += 1) many[`k${i}`] = 0;
  assertThrows(() => jsonCopy(many), FIELDS);
  const shared = zeros(2047);
  const twice = jsonCopy({ a: shared, b: shared });
  assert(twice.a !== twice.b, "a shared sub-array is copied per occurrence");
  assertThrows(() => jsonCopy({ a: zeros(2048), b: zeros(2048) }), ITEMS);
  const sharedLarge = zeros(2048);
  assertThrows(() => jsonCopy({ a: sharedLarge, b: sharedLarge }), ITEMS, "both occurrences count");
});

test("jsonCopy bounds the JSON bytes of scalars and names", () => {
  // `"a"` (3 bytes) plus 15 texts of 65536 JSON bytes plus one of 65533.
  const full = "x".repeat(65534);
  const texts = (last) => [...new Array(15).fill(full), "x".repeat(last)];
  jsonCopy({ a: texts(65531) });
  assertThrows(() => jsonCopy({ a: texts(65532) }), SIZE);
  // Escapes count as written: a control character is 6 bytes, -0 is "0".
  // 15 texts of 10922 controls (65534 JSON bytes each), `"a"`, and a last
  // text of 65563 JSON bytes make exactly 1048576.
  const controls = "\u0001".repeat(10922);
  const escaped = (tail) => ({ a: [...new Array(15).fill(controls), "\u0001".repeat(10926) + "x".repeat(tail)] });
  jsonCopy(escaped(5));
  assertThrows(() => jsonCopy(escaped(6)), SIZE);
  // With the field `"b"` (3 bytes) holding -0, written "0" (1 byte).
  jsonCopy({ a: texts(65527), b: -0 });
  assertThrows(() => jsonCopy({ a: texts(65528), b: -0 }), SIZE);
  assertThrows(() => jsonCopy({ ["k".repeat(65537)]: 1 }), TEXT_LIMIT);
});

test("jsonCopy refuses non-JSON data", () => {
  const cyclic = { a: [] };
  cyclic.a.push(cyclic);
  const cases = [
    [cyclic, CYCLE],
    [{ a: undefined }, CYCLE],
    [{ a: () => 1 }, CYCLE],
    [{ a: 1n }, CYCLE],
    [{ a: Symbol("s") }, CYCLE],
    [{ a: Infinity }, NOT_FINITE],
    [{ a: NaN }, NOT_FINITE],
    [{ a: new Date(0) }, NOT_DATA],
    [{ a: [1, , 2] }, ARRAY_SHAPE], // eslint-disable-line no-sparse-arrays
    [{ a: "x".repeat(65537) }, TEXT_LIMIT],
  ];
  for (const [value, expected] of cases) assertThrows(() => jsonCopy(value), expected);
});

test("canonical writes sorted names, -0 and JSON scalars without whitespace", () => {
  const cases = [
    [{ b: [1, "x"], a: -0 }, '{"a":-0,"b":[1,"x"]}'],
    [{ a: 1, B: 2, ab: 3 }, '{"B":2,"a":1,"ab":3}'],
    [{ "\ue000": 1, "\u{10000}": 2 }, '{"\u{10000}":2,"\ue000":1}'],
    [UNKNOWN, '{"kind":"quelt-unknown"}'],
    [marker(), '{"kind":"quelt-unknown"}'],
    [[0.1, 1e21, 1e-7, 5e-324, -1.5], "[0.1,1e+21,1e-7,5e-324,-1.5]"],
    [[null, true, false, []], "[null,true,false,[]]"],
    ["a\"\\\b\f\n\r\t\u0001/\u007f\u00e9", '"a\\"\\\\\\b\\f\\n\\r\\t\\u0001/\u007f\u00e9"'],
    ["\udc00\ud83d\ude00\ud800", '"\\udc00\ud83d\ude00\\ud800"'],
  ];
  for (const [value, expected] of cases) assertEqual(canonical(value), expected);
});

test("canonicalSize is the UTF-8 size of the canonical form", () => {
  const values = [[], {}, [1], { a: -0, b: ["é", "\ud800", null, true] }, "\u0001\u{1f600}", 1e21, [[{}]]];
  for (const value of values) {
    const expected = new TextEncoder().encode(canonical(value)).length;
    assertEqual(canonicalSize(value), expected, canonical(value));
  }
});

const MARKER = Object.freeze({ kind: "quelt-unknown" });

test("normalize: unknown forms, zeros and refused types", () => {
  const admitted = [
    [null, "Int?", UNKNOWN],
    [MARKER, "Text?", UNKNOWN],
    [MARKER, "Record?", UNKNOWN],
    [null, "Int[]?", UNKNOWN],
    ["unknown", "Truth", UNKNOWN],
    [[null, "unknown", "yes", MARKER], "Truth[]", [UNKNOWN, UNKNOWN, "yes", UNKNOWN]],
    [-0, "Int", 0],
    [-0, "Float", -0],
    [5.0, "Int", 5],
    [2, "Float?", 2],
    [MARKER, "Record", { kind: "quelt-unknown" }],
    [UNKNOWN, "Record?", UNKNOWN],
    [{ u: UNKNOWN }, "Record", { u: { kind: "quelt-unknown" } }],
  ];
  for (const [value, type, expected] of admitted) {
    const result = normalize(value, type);
    assertDeepEqual(result, expected, `${JSON.stringify(value)} as ${type}`);
    if (typeof expected === "number") assert(Object.is(result, expected), `${type}: sign of zero`);
  }
  const refused = [
    [null, "Int", fault("VALUE_TYPE", "Int требует безопасное целое число.")],
    [2 ** 53, "Int", fault("VALUE_TYPE", "Int требует безопасное целое число.")],
    ["unknown", "Text?", null],
    [true, "Truth", fault("VALUE_TYPE", "Truth требует yes, no или unknown; числа и Boolean не преобразуются.")],
    [1, "Truth", fault("VALUE_TYPE", "Truth требует yes, no или unknown; числа и Boolean не преобразуются.")],
    [{ kind: "quelt-unknown", more: 1 }, "Truth", fault("VALUE_TYPE", "Truth требует yes, no или unknown; числа и Boolean не преобразуются.")],
    [{ kind: "quelt-unknown", more: 1 }, "Int?", fault("VALUE_TYPE", "Int требует безопасное целое число.")],
    [MARKER, "Int", fault("VALUE_TYPE", "Int требует безопасное целое число.")],
    [Infinity, "Float", fault("VALUE_TYPE", "Float требует конечное число.")],
    ["1", "Float", fault("VALUE_TYPE", "Float требует конечное число.")],
    [[1], "Record", fault("VALUE_TYPE", "Record требует JSON-объект.")],
    // a non-optional Record never admits the unknown value (only Record? does)
    [UNKNOWN, "Record", fault("VALUE_TYPE", "Record требует JSON-объект.")],
    [[UNKNOWN], "Record[]", fault("VALUE_TYPE", "Record требует JSON-объект.")],
    [[1, null], "Int[]", fault("VALUE_TYPE", "Int требует безопасное целое число.")],
    ["ab", "Text[]", fault("ARRAY_SCHEMA", "Ожидается плотный массив в пределах лимита.")],
    ["x", "Shape?", fault("VALUE_TYPE", "Неподдерживаемый тип Shape?.")],
    [null, "Unknown", fault("VALUE_TYPE", "Неподдерживаемый тип Unknown.")],
    [[], "EmptyArray", fault("VALUE_TYPE", "Неподдерживаемый тип EmptyArray.")],
  ];
  for (const [value, type, failure] of refused) {
    if (failure === null) {
      assertEqual(normalize(value, type), "unknown", "the text unknown is an ordinary Text");
      continue;
    }
    assertThrows(() => normalize(value, type), failure);
  }
});

test("jsonCopy counts a shared sub-value once per occurrence", () => {
  const shared = (count) => Array.from({ length: count }, (_, i) => i);
  // 2 fields and 2 x 2047 items: exactly 4096 members
  const items = shared(2047);
  const copy = jsonCopy({ a: items, b: items });
  assert(copy.a !== copy.b && copy.a !== items, "each occurrence is copied");
  const big = shared(2048);
  assertThrows(() => jsonCopy({ a: big, b: big }), fault("RECORD_LIMIT", "Record содержит слишком много элементов."));
  // the object's own fields push the total over: the message names fields
  const fields = Object.fromEntries(Array.from({ length: 4096 }, (_, i) => ["k" + i, i]));
  assertEqual(Object.keys(jsonCopy(fields)).length, 4096);
  assertThrows(() => jsonCopy({ ...fields, extra: 1 }), fault("RECORD_LIMIT", "Record содержит слишком много полей."));
});

test("jsonCopy bounds the JSON bytes of all scalars and names at 1048576", () => {
  // the name "a" is 3 bytes; fifteen texts of 65536 units are 65538 bytes
  // each; the last text's quotes add 2 more: 3 + 983070 + 65503 = 1048576.
  const texts = (last) => [...Array.from({ length: 15 }, () => "x".repeat(65536)), "x".repeat(last)];
  assertEqual(jsonCopy({ a: texts(65501) }).a.length, 16);
  assertThrows(() => jsonCopy({ a: texts(65502) }), fault("RECORD_LIMIT", "Превышен размер Record."));
  // negative zero is written "0": one byte
  assertEqual(Object.is(jsonCopy({ z: -0 }).z, -0), true);
});

// Data admitted once is admitted again (as every function argument and every

// Record read is) under exactly the same limits, as a fresh frozen copy.

test("re-admitting admitted data gives a fresh copy under the same limits", () => {
  const source = { b: [1, -0, { c: "\u00e9\u{1F600}" }], a: { kind: "quelt-unknown" }, e: [], o: {} };
  const first = jsonCopy(source);
  const second = jsonCopy(first);
  assertDeepEqual(second, source);
  assert(second !== first && second.b !== first.b && second.b[2] !== first.b[2], "a fresh copy at every level");
  assert(Object.isFrozen(second.b[2]) && Object.getPrototypeOf(second.b[2]) === null, "frozen and prototype-free");
  assert(Object.is(second.b[1], -0), "negative zero kept");

  // A chain of objects whose innermost scalar sits at depth 24 when admitted
  // on its own, and one level deeper once wrapped.
  let chain = 1;
  for (let i = 0; i < 24; i += 1) chain = { n: chain };
  const admitted = jsonCopy(chain);
  const depth = fault("RECORD_LIMIT", "Превышена глубина Record.");
  assertThrows(() => jsonCopy({ w: admitted }), depth);
  assertThrows(() => jsonCopy({ w: chain }), depth);
  assertDeepEqual(jsonCopy({ w: admitted.n }), { w: chain.n });

  // Two admitted arrays of 2048 items and their two fields pass the member bound.
  const items = jsonCopy({ list: Array.from({ length: 2047 }, (_, i) => i) }).list;
  assertEqual(jsonCopy({ a: items, b: items }).b.length, 2047);
  const more = jsonCopy({ list: Array.from({ length: 2048 }, (_, i) => i) }).list;
  assertThrows(() => jsonCopy({ a: more, b: more }), fault("RECORD_LIMIT", "Record содержит слишком много элементов."));

  // Admitted texts count toward the byte bound of the Record that holds them:
  // seven texts of 65538 bytes and one of 65518 per copy, and the names a and
  // b, make 1048574 bytes; a third field of 6 bytes passes the bound.
  const texts = jsonCopy({ t: [...Array.from({ length: 7 }, () => "x".repeat(65536)), "x".repeat(65516)] }).t;
  assertEqual(jsonCopy({ a: texts, b: texts }).b.length, 8);
  assertThrows(() => jsonCopy({ a: texts, b: texts, c: "x" }), fault("RECORD_LIMIT", "Превышен размер Record."));
  // Invalid data mixed into a new Record is still refused.
  assertThrows(() => jsonCopy({ a: first, b: [1, Infinity] }), fault("VALUE_TYPE", "JSON-число должно быть конечным."));
});

test("canonical size is the UTF-8 length of the canonical form", () => {
  const values = [
    { b: [1, "x"], a: -0 },
    { "\u{10000}": [null, true, false, 0.1, 1e21, -1e-7], "\u0001q": "\"\\\udc00\u00e9", e: {}, f: [] },
    { kind: "quelt-unknown" },
    [[], [{}], [[1, -0]]],
  ];
  for (const value of values) {
    const expected = utf8Length(canonical(value));
    assertEqual(canonicalSize(value), expected, canonical(value));
    const copy = jsonCopy({ w: value }).w;
    assertEqual(canonicalSize(copy), expected, `admitted ${canonical(value)}`);
    assertEqual(canonicalSize(jsonCopy({ w: copy })), expected + 6, `wrapped ${canonical(value)}`);
  }
});

test("canonical form: sorted names, -0, unknown marker and escapes", () => {
  const cases = [
    [{ b: [1, "x"], a: -0 }, '{"a":-0,"b":[1,"x"]}'],
    [{ ab: 1, a: 2, B: 3 }, '{"B":3,"a":2,"ab":1}'],
    [{ "\uE000": 1, "\u{10000}": 2 }, '{"\u{10000}":2,"\uE000":1}'],
    [UNKNOWN, '{"kind":"quelt-unknown"}'],
    [[MARKER, null, true], '[{"kind":"quelt-unknown"},null,true]'],
    [[0.1, 1e21, 1e-7, -0, 5], "[0.1,1e+21,1e-7,-0,5]"],
    ["\u0001\"\\/\u007f\udc00\t", '"\\u0001\\"\\\\/\u007f\\udc00\\t"'],
    [{}, "{}"],
    [[], "[]"],
  ];
  for (const [value, text] of cases) assertEqual(canonical(value), text);
});

// Plain, unadmitted deep copy with the standard prototype.

function plainClone(value) {
  if (Array.isArray(value)) return value.map(plainClone);
  if (value !== null && typeof value === "object") {
    const copy = {};
    for (const key of Object.keys(value)) copy[key] = plainClone(value[key]);
    return copy;
  }
  return value;
}

function outcomeOf(run) {
  try {
    return { value: run() };
  } catch (error) {
    if (!(error instanceof RuntimeDiagnostic)) throw error;
    return { code: error.code, message: error.message };
  }
}

test("admitting data that holds admitted parts agrees with admitting plain data", () => {
  const random = seededRandom(2024);
  const pick = (n) => Math.floor(random() * n);
  // Values near the Record bounds: deep chains, long arrays, long texts.
  const longText = () => "x".repeat(60000 + pick(5537));
  const scalar = () => (random() < 0.002 ? longText() : [null, true, -0, 0.5, 7, "", "x".repeat(pick(40)), "\udc00\u{1F600}"][pick(8)]);
  // Long arrays hold scalars only; nesting comes from short arrays, objects
  // and deep chains, so a part stays within a few thousand values.
  function grow(level) {
    if (level > 26 || random() < 0.2) return scalar();
    switch (pick(5)) {
      case 0:
        return random() < 0.3 ? Array.from({ length: 4 + pick(8) }, longText) : Array.from({ length: 1000 + pick(1500) }, scalar);
      case 1:
        return Array.from({ length: pick(4) }, () => grow(level + 1));
      case 2: {
        const length = pick(24);
        let chain = grow(level + length + 1);
        for (let i = length; i > 0; i -= 1) chain = { n: chain };
        return chain;
      }
      default: {
        const object = {};
        const count = pick(4);
        for (let i = 0; i < count; i += 1) object["k" + i] = grow(level + 1 + pick(3));
        return object;
      }
    }
  }
  for (let round = 0; round < 100; round += 1) {
    const parts = Array.from({ length: 1 + pick(4) }, () => grow(pick(20)));
    const admittedParts = parts.map((part) => {
      const admitted = outcomeOf(() => jsonCopy({ p: part }).p);
      return admitted.value !== undefined ? admitted.value : part;
    });
    const mixed = {};
    const plain = {};
    admittedParts.forEach((part, i) => {
      let wrapped = part;
      let raw = plainClone(part);
      for (let level = pick(8); level > 0; level -= 1) {
        wrapped = [wrapped];
        raw = [raw];
      }
      mixed["f" + i] = wrapped;
      plain["f" + i] = raw;
    });
    const expected = outcomeOf(() => jsonCopy(plain));
    const actual = outcomeOf(() => jsonCopy(mixed));
    assertEqual(actual.code, expected.code, `round ${round} code`);
    assertEqual(actual.message, expected.message, `round ${round} message`);
    if (expected.value !== undefined) {
      assertDeepEqual(actual.value, expected.value, `round ${round} value`);
      assertEqual(canonicalSize(actual.value), utf8Length(canonical(expected.value)), `round ${round} canonical size`);
      assertEqual(recordWork(actual.value), recordWork(plainClone(expected.value)), `round ${round} members`);
      for (const [name, part] of Object.entries(actual.value)) {
        assertEqual(recordWork(part), recordWork(plainClone(part)), `round ${round} ${name} members`);
      }
    }
  }
});
