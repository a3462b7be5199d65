// The canonical text rule: a request is accepted only as the engine's own
// serialization of its parsed value. `canonicalEnd` proves it by walking the
// value and the text together; these tests hold it to the serializer itself
// (JSON.stringify of the parsed value, compared with the text), and check the
// rule through whole requests.
import { test, assertEqual } from "../harness.mjs";
import { canonicalEnd, isCanonical, MAX_JSON_DEPTH } from "../../../quelt/entry/canonical.mjs";
import { errorLine, rawRequest, answerRaw as answer } from "./request-support.mjs";
import { seededRandom } from "../runtime/fake-context.mjs";

const OK_HEAD = '{"format":"quelt-native-project-json-v1","status":"ok","profile":"closed-pure-native-project-macos-v1",';
const PURE = "brindlet m { input a: Int derive b: Int = a + 1 output b }";
const REFUSED = errorLine("NATIVE_REQUEST", "request");

// What the rule says of a text: canonical when it parses and the serializer
// gives it back; null when it does not parse.
function serializerSays(raw) {
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  return JSON.stringify(parsed) === raw;
}

function walkerSays(raw) {
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  return isCanonical(raw, parsed);
}

test("the walk agrees with the serializer on every spelling of every kind of value", () => {
  const cases = [
    // Numbers: the serializer's shortest form only.
    "0", "-0", "1", "1.0", "1e2", "100", "1E+2", "1e+21", "1e21", "1000000000000000000000", "123456789012345680000",
    "0.000001", "1e-7", "1e-07", "5e-324", "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e+308",
    "1e400", "-1e400", "0.1", ".1", "01", "-0.0", "9007199254740993", "9007199254740992",
    // Strings: literal characters, the short escapes, lowercase \u00XX for other
    // controls and lone surrogates, nothing else escaped.
    '""', '"a/b"', '"a\\/b"', '"\\u00e9"', '"é"', '"\\b\\t\\n\\f\\r"', '"\\u0008"', '"\\u001f"', '"\\u001F"',
    '"\\"\\\\"', '"\\u0022"', '"\\u005c"', '"\u007f"', '"\\u007f"', '"\u2028"', '"\\u2028"',
    '"\\ud800"', '"\\uD800"', '"\\udc00x"', '"\\ud83d\\ude00"', '"\u{1F600}"', '"\\ud83d"', '"a\\ud83d\\u0041"',
    // Literals, arrays, objects, key order and repeated keys.
    "true", "false", "null", "[]", "[ ]", "[1,2]", "[1, 2]", "[[[]]]", "{}", "{ }", '{"a":1}', '{"a" :1}',
    '{"a":1,"a":1}', '{"a":1,"a":2}', '{"b":1,"a":2}', '{"1":1,"a":2}', '{"a":2,"1":1}', '{"2":1,"1":2}',
    '{"4294967294":1,"a":2}', '{"a":2,"4294967294":1}', '{"4294967295":1,"a":2}', '{"a":2,"4294967295":1}',
    '{"01":1,"a":2}', '{"a":2,"01":1}', '{"__proto__":1}', '{"__proto__":{"a":1}}', '{"a":[{"b":{}}]}',
    // Text around the document.
    " 1", "1 ", "1\n", "\ufeff1", "[1]\t", '{"a":1}\r',
  ];
  for (const raw of cases) assertEqual(walkerSays(raw), serializerSays(raw), raw);
});

// A random JSON value, nested, with keys and strings drawn from characters
// that the serializer writes in every way it can.
function randomValue(random, depth) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const CHARS = ["a", "1", "é", "\u{1F600}", "\ud800", "\udc00", "\n", "\u0001", '"', "\\", "/", "\u007f", "\u2028"];
  const word = () => Array.from({ length: Math.floor(random() * 4) }, () => pick(CHARS)).join("");
  const kind = depth > 3 ? Math.floor(random() * 4) : Math.floor(random() * 6);
  switch (kind) {
    case 0:
      return pick([0, -0, 1, -1.5, 1e21, 1e-7, 5e-324, 123.456, 2 ** 53, 0.1]);
    case 1:
      return word();
    case 2:
      return pick([true, false, null]);
    case 3:
      return pick(["1", "0", "4294967294"]);
    case 4:
      return Array.from({ length: Math.floor(random() * 4) }, () => randomValue(random, depth + 1));
    default: {
      const object = {};
      for (let count = Math.floor(random() * 4); count > 0; count -= 1) object[pick([word(), "7", "0", "b"])] = randomValue(random, depth + 1);
      return object;
    }
  }
}

test("random documents and single-character edits of them: the walk says what the serializer says", () => {
  const random = seededRandom(20261213);
  const EDITS = ' \\",:0123456789abcdefuE{}[]-+.\n';
  let accepted = 0;
  let refused = 0;
  for (let round = 0; round < 400; round += 1) {
    const raw = JSON.stringify(randomValue(random, 0));
    assertEqual(walkerSays(raw), true, raw);
    const at = Math.floor(random() * (raw.length + 1));
    const kind = Math.floor(random() * 3);
    const char = EDITS[Math.floor(random() * EDITS.length)];
    const edited =
      kind === 0 ? raw.slice(0, at) + char + raw.slice(at) : raw.slice(0, at) + (kind === 1 ? "" : char) + raw.slice(at + 1);
    const expected = serializerSays(edited);
    assertEqual(walkerSays(edited), expected, `${raw} edited to ${edited}`);
    if (expected === true) accepted += 1;
    else if (expected === false) refused += 1;
  }
  assertEqual(accepted > 0 && refused > 0, true, "both kinds of edits seen");
});

test("canonicalEnd reads one value from the middle of a text and reports where it ends", () => {
  const raw = 'x{"a":[1,"b"]}y';
  assertEqual(canonicalEnd(raw, 1, { a: [1, "b"] }), raw.length - 1);
  assertEqual(canonicalEnd(raw, 1, { a: [1, "c"] }), -1);
  assertEqual(canonicalEnd(raw, 0, { a: [1, "b"] }), -1);
  assertEqual(canonicalEnd("[1]", 0, [1, 2]), -1, "a text that ends early");
});

function nested(depth) {
  return "[".repeat(depth) + "]".repeat(depth);
}

test("nesting is bounded by a plain rule: MAX_JSON_DEPTH levels, the document counting as one", () => {
  for (const depth of [MAX_JSON_DEPTH - 1, MAX_JSON_DEPTH]) assertEqual(walkerSays(nested(depth)), true, `depth ${depth}`);
  for (const depth of [MAX_JSON_DEPTH + 1, 100000]) assertEqual(walkerSays(nested(depth)), false, `depth ${depth}`);
  // Counted where the value stands in the text.
  assertEqual(canonicalEnd(nested(2), 0, [[]], MAX_JSON_DEPTH - 2), 4);
  assertEqual(canonicalEnd(nested(2), 0, [[]], MAX_JSON_DEPTH - 1), -1);
});

test("a request nested past the rule is refused as not canonical wherever the nesting is", async () => {
  const canonical = await rawRequest({ files: { "main.quelt": PURE } });
  const inSources = (depth) => canonical.replace('"sources":{', `"sources":{"deep.quelt":${nested(depth)},`);
  // Two levels (the request and its sources) hold the deep value.
  const deepest = MAX_JSON_DEPTH - 2;
  assertEqual(await answer(inSources(deepest)), errorLine("PROJECT_SCHEMA", "compile"), "as deep as the rule allows");
  assertEqual(await answer(inSources(deepest + 1)), REFUSED, "one level more");
  for (const depth of [100000, 300000]) {
    const cases = [
      ["in sources", inSources(depth)],
      ["as an input node", canonical.replace('"inputs":[]', `"inputs":[["a",${nested(depth)}]]`)],
      ["in the budget", canonical.replace('"budget":{}', `"budget":{"maxSteps":${nested(depth)}}`)],
      ["as the whole document", nested(depth)],
    ];
    for (const [label, raw] of cases) assertEqual(await answer(raw), REFUSED, `${label}, depth ${depth}`);
  }
});

test("only the serializer's own spelling of a whole request is canonical", async () => {
  // The comment holds characters that the serializer writes literally or
  // with one fixed escape; the budget holds a number in its shortest form.
  const source = 'brindlet m { input a: Int output a } // \u007f \u2028 é / \u{1F600} \t \u001f "q" \\ end';
  const canonical = await rawRequest({ files: { "main.quelt": source }, budget: { maxSteps: 100 } });
  const contract = '"contract":{"name":"m","astVersion":1,"inputs":[{"name":"a","type":"Int","hasDefault":false}],"outputs":["a"]}}\n';
  assertEqual(await answer(canonical), OK_HEAD + contract, "the canonical text itself");
  const respelled = [
    ["DEL escaped", "\u007f", "\\u007f"],
    ["line separator escaped", "\u2028", "\\u2028"],
    ["non-ASCII escaped", "é", "\\u00e9"],
    ["solidus escaped", "/ ", "\\/ "],
    ["astral character as an escaped pair", "\u{1F600}", "\\ud83d\\ude00"],
    ["tab as a unicode escape", "\\t", "\\u0009"],
    ["control character escaped in upper case", "\\u001f", "\\u001F"],
    ["quotation mark as a unicode escape", '\\"q', '\\u0022q'],
    ["backslash as a unicode escape", "\\\\ end", "\\u005c end"],
    ["number with an exponent", '"maxSteps":100', '"maxSteps":1e2'],
    ["number with a fraction", '"maxSteps":100', '"maxSteps":100.0'],
    ["number with a capital exponent", '"maxSteps":100', '"maxSteps":1E+2'],
    ["byte order mark before the document", '{"format"', '\ufeff{"format"'],
    ["tab between tokens", '"budget":{', '"budget":\t{'],
    ["carriage return at the end", "}}", "}}\r"],
    ["line feed at the end", "}}", "}}\n"],
  ];
  for (const [label, from, to] of respelled) {
    const raw = canonical.replace(from, to);
    assertEqual(raw !== canonical, true, `${label}: the fixture changed`);
    assertEqual(await answer(raw), REFUSED, label);
  }
});

test("numbers outside the budget's range never reach the budget check as numbers", async () => {
  const canonical = await rawRequest({ files: { "main.quelt": PURE }, budget: { maxSteps: 5 } });
  const cases = ["-0", "1e400", "-1e400", "5.0", "05", "9007199254740993", "0x5"];
  for (const spelling of cases) {
    const raw = canonical.replace('"maxSteps":5', `"maxSteps":${spelling}`);
    assertEqual(await answer(raw), REFUSED, spelling);
  }
});

test("the engine's own failures while reading are the host's, not the request's", async () => {
  const HOST = errorLine("NATIVE_HOST_FAILURE", "host");
  const small = await rawRequest({ files: { "main.quelt": PURE } });
  const large = await rawRequest({ files: { "main.quelt": PURE, "pad.quelt": " ".repeat(70000) } });
  const parse = JSON.parse;
  const failures = [
    ["the parser runs out of memory", () => {
      throw new InternalError("out of memory");
    }, HOST],
    ["the parser runs out of stack", () => {
      throw new InternalError("stack overflow");
    }, HOST],
    ["the parser's own refusal", () => parse("{"), REFUSED],
  ];
  for (const [label, failing, expected] of failures) {
    for (const [size, raw] of [["small", small], ["large", large]]) {
      JSON.parse = failing;
      let line;
      try {
        line = await answer(raw);
      } finally {
        JSON.parse = parse;
      }
      assertEqual(line, expected, `${label}, ${size} request`);
    }
  }
  // The walk lets whatever the engine throws through.
  const failing = {
    get a() {
      throw new InternalError("out of memory");
    },
  };
  let thrown = null;
  try {
    canonicalEnd('{"a":1}', 0, failing);
  } catch (error) {
    thrown = error;
  }
  assertEqual(thrown instanceof InternalError, true, "the walk");
});
