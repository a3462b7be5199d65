// The inputs read straight from the request text (readInputsText) against the
// plain reading: parse the whole request, require the serializer's text, and
// decode the parsed nodes. Generated requests and the edges of the text
// reader: every special double, the ends of the text, one fault deep inside a
// large input, the keys it searches for appearing elsewhere.
import { test, assert, assertEqual, assertDeepEqual, assertThrows } from "../harness.mjs";
import { Boundary } from "../../../quelt/entry/boundary.mjs";
import { readRequest, FORMAT } from "../../../quelt/entry/protocol.mjs";
import { decode, encode, encodeText } from "../../../quelt/entry/transport.mjs";
import { readInputsText } from "../../../quelt/entry/tagged-text.mjs";
import { loadLibraries } from "../../../quelt/entry/libraries.mjs";
import { REQUEST_REFUSAL as REQUEST, num, txt, arr, rec } from "./request-support.mjs";
import { seededRandom } from "../runtime/fake-context.mjs";

function requestText(inputs, sources = { "main.quelt": { source: "x", sha256: "0" } }) {
  return JSON.stringify({ format: FORMAT, operation: "run", entry: "main.quelt", sources, inputs, budget: { maxSteps: 7 } });
}

// What checkTag reads of a node: its tag, and the items of arrays outside
// Records.
function tags(node) {
  return node.tag === "array" && Array.isArray(node.items) ? { tag: "array", items: node.items.map(tags) } : node.tag;
}

// The plain reading: the decoded inputs, or the refusal it throws.
function plainRead(raw) {
  const parsed = JSON.parse(raw);
  if (JSON.stringify(parsed) !== raw) return { refusal: REQUEST };
  const names = new Set();
  try {
    const inputs = [];
    for (const [name, node] of parsed.inputs) {
      if (names.has(name) || !name.isWellFormed()) return { refusal: REQUEST };
      names.add(name);
      inputs.push({ name, tags: tags(node), value: decode(node) });
    }
    return { inputs };
  } catch (error) {
    if (!(error instanceof Boundary)) throw error;
    return { refusal: { type: Boundary, code: error.code, phase: error.phase } };
  }
}

// readRequest answers as the plain reading; `quick` says whether the text
// reader itself vouches for the inputs (it must for every valid canonical
// request without an inputs key inside its sources).
function checkRequest(raw, label, quick = true) {
  const expected = plainRead(raw);
  if (expected.refusal !== undefined) {
    assertThrows(() => readRequest(raw, null), expected.refusal, label);
    return false;
  }
  const read = readRequest(raw, null);
  assertDeepEqual(
    read.inputs.map(({ name, node, value }) => ({ name, tags: tags(node), value })),
    expected.inputs,
    label,
  );
  const start = raw.indexOf(',"inputs":') + ',"inputs":'.length;
  const direct = readInputsText(raw, start, raw.lastIndexOf(',"budget":'));
  assertEqual(direct !== null, quick, `${label}: read from the text`);
  return true;
}

// ---- generated requests ------------------------------------------------------

const SPECIAL_BITS = [
  "0000000000000000", "8000000000000000", "0000000000000001", "000fffffffffffff", "8000000000000001",
  "0010000000000000", "7fefffffffffffff", "ffefffffffffffff", "3ff0000000000000", "c00921fb54442d18",
  "7ff0000000000000", "fff0000000000000", "7ff8000000000000", "7ff0000000000001", "fff8000000000001",
  "7fffffffffffffff", "433fffffffffffff", "40c3880000000000", "3FF0000000000000", "3ff000000000000g",
  "0x3ff00000000000", " 3ff000000000000", "+3ff000000000000", "3ff00000000000000",
];
const CHARACTERS = ["a", "z", "0", " ", "é", "\u{1F600}", '"', "\\", "\n", "\u0001", "\u007f", "/", "\u2028", "\ud800", "\udc00"];
const KEYS = ["id", "name", "score", "", "__proto__", "constructor", "0", 'a"b', "line\nfeed", "é"];

function generator(seed) {
  const random = seededRandom(seed);
  const below = (count) => Math.floor(random() * count);
  const pick = (list) => list[below(list.length)];
  const string = () => Array.from({ length: below(6) }, () => pick(CHARACTERS)).join("");
  const bits = () => (random() < 0.5 ? pick(SPECIAL_BITS) : Array.from({ length: 16 }, () => "0123456789abcdef"[below(16)]).join(""));
  const node = (depth, inRecord) => {
    const kind = below(depth > 3 ? 6 : 8);
    switch (kind) {
      case 0:
      case 1:
        return num(bits());
      case 2:
        return txt(random() < 0.8 ? "row-" + below(100) : string());
      case 3:
        return random() < 0.5 ? { tag: "boolean", value: random() < 0.5 } : { tag: "null" };
      case 4:
        // A Truth node inside a Record is refused now and then.
        return !inRecord || random() < 0.05 ? { tag: "truth", value: pick(["yes", "no", "unknown"]) } : num(bits());
      case 5:
        return txt(string());
      case 6:
        if (random() < 0.3) return rows(depth, inRecord);
        return arr(...Array.from({ length: below(5) }, () => node(depth + 1, inRecord)));
      default:
        return rec(...Array.from({ length: below(4) }, () => [random() < 0.9 ? pick(KEYS) : string(), node(depth + 1, true)]));
    }
  };
  // Records of one shape (numbers and texts under the same keys), now and
  // then one that departs from it: another key, order, value kind or an
  // escaped text.
  const rows = (depth, inRecord) => {
    const keys = Array.from({ length: 1 + below(3) }, () => pick(KEYS));
    const kinds = keys.map(() => random() < 0.5);
    const row = () => {
      const entries = keys.map((key, index) => [key, kinds[index] ? num(bits()) : txt(random() < 0.9 ? "row-" + below(9) : string())]);
      if (random() < 0.1) entries.push([pick(KEYS), node(depth + 2, true)]);
      if (random() < 0.05) entries.reverse();
      return rec(...entries);
    };
    return arr(...Array.from({ length: below(8) }, row));
  };
  return () => Array.from({ length: below(4) }, (_, index) => [random() < 0.95 ? "in" + index : "in0", node(0, false)]);
}

test("generated requests: the text reader and the plain reading agree", () => {
  const inputs = generator(20261213);
  let read = 0;
  for (let round = 0; round < 600; round += 1) {
    const raw = requestText(inputs());
    if (checkRequest(raw, `request ${round}`)) read += 1;
  }
  assert(read > 40 && read < 600, `both outcomes seen (${read} read)`);
});

test("every special double: the bits the plain reading accepts, and only those", () => {
  for (const bits of SPECIAL_BITS) {
    const raw = requestText([["n", num(bits)], ["a", arr(num(bits))], ["r", rec(["k", num(bits)])]]);
    checkRequest(raw, bits);
  }
  const read = readRequest(requestText([["z", num("8000000000000000")], ["s", num("0000000000000001")]]), null);
  assert(Object.is(read.inputs[0].value, -0), "negative zero");
  assertEqual(read.inputs[1].value, Number.MIN_VALUE, "smallest subnormal");
});

test("Records of one shape, and one in the middle that departs from it", () => {
  const row = (index, ...extra) => rec(["id", num("40c3880000000000")], ["name", txt("row-" + index)], ...extra);
  const departures = [
    ["escaped text", rec(["id", num("40c3880000000000")], ["name", txt('a "quoted" name')])],
    ["another key", rec(["id", num("40c3880000000000")], ["nom", txt("x")])],
    ["keys in another order", rec(["name", txt("x")], ["id", num("40c3880000000000")])],
    ["one more entry", row(9, ["score", num("0000000000000000")])],
    ["one entry less", rec(["id", num("40c3880000000000")])],
    ["a Boolean value", rec(["id", { tag: "boolean", value: true }], ["name", txt("x")])],
    ["a number where the text was", rec(["id", num("40c3880000000000")], ["name", num("3ff0000000000000")])],
    ["an index-like key", rec(["0", num("40c3880000000000")], ["name", txt("x")])],
    ["no entries", rec()],
    ["a refused number", rec(["id", num("7ff0000000000000")], ["name", txt("x")])],
    ["a lone surrogate", rec(["id", num("40c3880000000000")], ["name", txt("\ud800")])],
  ];
  for (const [label, departure] of departures) {
    const rows = arr(row(0), row(1), departure, row(3), row(4));
    checkRequest(requestText([["rows", rows], ["after", arr(row(5), departure)]]), label);
  }
});

// ---- the edges of the text ---------------------------------------------------

const ROWS = arr(...Array.from({ length: 2000 }, (_, index) => rec(["id", num("40c3880000000000")], ["name", txt("row-" + index)])));

test("blanks at either end, or a fault deep inside a large input, leave the text reader for the plain reading", () => {
  const raw = requestText([["rows", ROWS], ["t", txt("x")]]);
  checkRequest(raw, "the large fixture itself");
  const last = '["name",{"tag":"text","value":"row-1999"}]';
  const deep = raw.lastIndexOf(last);
  const cases = [
    ["blank at the very end", raw + " ", REQUEST],
    ["line feed at the very end", raw + "\n", REQUEST],
    ["blank at the very start", " " + raw, REQUEST],
    ["entry keys swapped in the last row", raw.slice(0, deep) + '["name",{"value":"row-1999","tag":"text"}]' + raw.slice(deep + last.length), REQUEST],
    ["bits in upper case in the last row", raw.replace(/40c3880000000000"}\],\["name",\{"tag":"text","value":"row-1999"/, '40C3880000000000"}],["name",{"tag":"text","value":"row-1999"'), REQUEST],
  ];
  for (const [label, text, refusal] of cases) {
    assert(text !== raw, label);
    JSON.parse(text);
    assertThrows(() => readRequest(text, null), refusal, label);
  }
});

test("the keys the reader looks for, found elsewhere in the text, never change the answer", () => {
  const inputs = [["a", txt(',"inputs":[],"budget":{}')], ["b", rec([',"budget":', num("3ff0000000000000")])]];
  checkRequest(requestText(inputs), "inside strings of the inputs");
  // An inputs key inside the sources: the reader cannot split the text there,
  // and the plain reading answers.
  const sources = { "main.quelt": { source: "x", sha256: "0", x: 1, inputs: [] } };
  checkRequest(requestText(inputs, sources), "inside the sources", false);
  checkRequest(requestText([], sources), "inside the sources, no inputs", false);
});

test("the largest canonical request is read from its text", () => {
  // About 16 MiB of rows, the most the host hands over.
  const row = rec(["id", num("40c3880000000000")], ["name", txt("r".repeat(60))], ["score", num("3ff0000000000000")]);
  const rowText = JSON.stringify(row).length + 1;
  const count = Math.floor((16777216 - 400) / rowText);
  const raw = requestText([["rows", { tag: "array", items: new Array(count).fill(row) }]]);
  assert(raw.length <= 16777216 && raw.length > 16777216 - 2 * rowText, `size ${raw.length}`);
  const read = readRequest(raw, null);
  assertEqual(read.inputs[0].value.length, count);
  assertEqual(read.inputs[0].value[count - 1].name, "r".repeat(60));
  assertEqual(read.inputs[0].node.items.length, count);
});

// ---- outputs ---------------------------------------------------------------

test("generated outputs: the text written directly is the serialized nodes, byte for byte", async () => {
  await loadLibraries();
  const inputs = generator(7);
  const types = ["Int[]", "Float[]", "Text[]", "Record[]", "Truth[]", "Truth?[]", "Record?[]", "Float[][]", "Record"];
  let compared = 0;
  for (let round = 0; round < 300; round += 1) {
    for (const [, node] of inputs()) {
      let value;
      try {
        value = decode(node);
      } catch {
        continue;
      }
      for (const type of types) {
        let expected;
        try {
          expected = JSON.stringify(encode(value, type));
        } catch (error) {
          assertThrows(() => encodeText(value, type), { type: Boundary, code: error.code }, type);
          continue;
        }
        assertEqual(encodeText(value, type), expected, type);
        compared += 1;
      }
    }
  }
  assert(compared > 100, `outputs compared (${compared})`);
});
