// Writes requests for tests/fuzz/differential.sh, one file per request, in
// Node.js (the package's own name resolves the units):
//
//   node tests/fuzz/differential-requests.mjs random SEED COUNT OUT
//       COUNT requests of request-fuzz-lib.mjs (well-typed random modules,
//       random tagged inputs and budgets, now and then a broken envelope)
//       as OUT/random-SEED-K.json, and for every "run" among them a step-sweep
//       base OUT/sweep/random-SEED-K.json (the same request with the budget
//       {"maxSteps":999999999}, which the script replaces step by step).
//   node tests/fuzz/differential-requests.mjs functions SEED COUNT OUT
//       COUNT "run" requests whose random expressions are function bodies
//       called by each, filter, sortBy, fold and repeat (the paths that run
//       function bodies as generated code), as OUT/functions-SEED-K.json,
//       each also a sweep base
//   node tests/fuzz/differential-requests.mjs mutate SEED COUNT OUT REQUEST...
//       for each given request (the bench requests): a shrunk copy (arrays cut
//       to a few items) as a sweep base, and COUNT mutations of the shrunk
//       copy: single-character edits (mostly in the inputs and the budget),
//       swapped keys, special number bits, texts and arrays near their
//       bounds, odd record keys, escapes and budgets in odd spellings.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { basename, dirname } from "node:path";
import { createRandom } from "./fuzz-lib.mjs";
import { bits, randomRequest, typedModule } from "./request-fuzz-lib.mjs";
import { sha256Hex } from "./project-fuzz-lib.mjs";

const SWEEP_BUDGET = '"budget":{"maxSteps":999999999}}';

// ------------------------------------------------------------ shrinking

function shrinkNode(node) {
  if (node === null || typeof node !== "object") return node;
  if (node.tag === "array") return { ...node, items: node.items.slice(0, 3).map(shrinkNode) };
  if (node.tag === "record") return { ...node, entries: node.entries.map(([key, value]) => [key, shrinkNode(value)]) };
  return node;
}

function shrink(request) {
  return { ...request, inputs: request.inputs.map(([name, node]) => [name, shrinkNode(node)]) };
}

// ------------------------------------------------------------ mutation

// Every special double, some in other spellings of the bits.
const SPECIAL_BITS = [
  ...[0, -0, 1, -1, 0.5, 0.1, 2 ** 31, 2 ** 31 - 1, -(2 ** 31), 2 ** 32, 2 ** 32 + 1, 2 ** 53 - 1, 2 ** 53, 2 ** 53 + 2, -(2 ** 53 - 1), -(2 ** 53),
    2 ** 63, 2 ** 64, 1e21, 1e-7, 1.7976931348623157e308, -1.7976931348623157e308, 5e-324, -5e-324, 2.2250738585072014e-308,
    2.225073858507201e-308, Infinity, -Infinity].map(bits),
  "7ff8000000000000", "fff8000000000000", "7ff0000000000001", "7ff4000000000000", "ffffffffffffffff", "7fffffffffffffff",
  "8000000000000000", "3FF0000000000000", "3ff000000000000", "3ff00000000000000", "3ff000000000000g", "", "-3ff0000000000000",
];

const ODD_KEYS = ["__proto__", "constructor", "prototype", "toString", "hasOwnProperty", "0", "1", "-0", "4294967295", "1e3", "", " ", "\ud800", "\udfff", "a\ud83d", "\ud83d\ude00", "\u0000", "é", "e\u0301", "valid", "code"];
const ODD_TEXTS = ["", "\u0000", "\u001f", "\u007f", "\u2028", "\u2029", "\ud800", "\udc00x", "\ud83d\ude00", '"', "\\", "/", "é", "e\u0301", "-0", "1e400", "NaN", " 7", "yes", "unknown"];

function pick(random, list) {
  return list[random.int(list.length)];
}

// All tagged nodes of the request's inputs, with a way to replace each.
function nodeSlots(request) {
  const slots = [];
  const walk = (node, replace) => {
    slots.push({ node, replace });
    if (node === null || typeof node !== "object") return;
    if (Array.isArray(node.items)) node.items.forEach((item, i) => walk(item, (next) => { node.items[i] = next; }));
    if (Array.isArray(node.entries)) {
      node.entries.forEach((entry, i) => {
        if (Array.isArray(entry)) walk(entry[1], (next) => { node.entries[i][1] = next; });
      });
    }
  };
  request.inputs.forEach((input, i) => walk(input[1], (next) => { request.inputs[i][1] = next; }));
  return slots;
}

function textOfUtf8Bytes(random, bytes) {
  // A run of one-byte characters ending, now and then, in a character of
  // two, three or four bytes that straddles the bound.
  const last = pick(random, ["a", "é", "€", "\ud83d\ude00"]);
  const lastBytes = new TextEncoder().encode(last).length;
  return "a".repeat(Math.max(0, bytes - lastBytes)) + last;
}

const NODE_MUTATIONS = [
  // number bits
  (random, slot) => slot.replace({ tag: "number", bits: pick(random, SPECIAL_BITS) }),
  // texts near the UTF-8 bound and odd texts
  (random, slot) => slot.replace({ tag: "text", value: textOfUtf8Bytes(random, 65536 + random.int(5) - 2) }),
  (random, slot) => slot.replace({ tag: "text", value: pick(random, ODD_TEXTS) }),
  // arrays near the item bound
  (random, slot) => slot.replace({ tag: "array", items: Array.from({ length: 4096 + random.int(3) - 1 }, (_, i) => ({ tag: "number", bits: bits(i) })) }),
  // records with odd keys, duplicates among them
  (random, slot) => {
    const entries = Array.from({ length: 1 + random.int(4) }, () => [pick(random, ODD_KEYS), pick(random, [{ tag: "null" }, { tag: "number", bits: bits(random.int(9)) }, { tag: "text", value: "v" }, { tag: "truth", value: "unknown" }])]);
    if (slot.node && slot.node.tag === "record" && random.chance(0.5)) slot.node.entries.push(...entries);
    else slot.replace({ tag: "record", entries });
  },
  // other tags and truth values
  (random, slot) => slot.replace(pick(random, [{ tag: "truth", value: "unknown" }, { tag: "truth", value: "maybe" }, { tag: "boolean", value: true }, { tag: "null" }, { tag: "array", items: [] }, { tag: "record", entries: [] }, { tag: "Number", bits: "0000000000000000" }, { tag: "text" }, { tag: "text", value: 5 }])),
  // keys of a node in another order, or an extra key
  (random, slot) => {
    if (slot.node === null || typeof slot.node !== "object") return;
    const keys = Object.keys(slot.node);
    const swapped = {};
    if (random.chance(0.7)) for (const key of keys.reverse()) swapped[key] = slot.node[key];
    else Object.assign(swapped, slot.node, { extra: 1 });
    slot.replace(swapped);
  },
  // deep nesting around the node
  (random, slot) => {
    let node = slot.node;
    const depth = pick(random, [30, 63, 64, 65, 100, 200]);
    for (let i = 0; i < depth; i += 1) node = random.chance(0.5) ? { tag: "array", items: [node] } : { tag: "record", entries: [["k", node]] };
    slot.replace(node);
  },
];

const BUDGETS = [{}, { maxSteps: 1 }, { maxSteps: 0 }, { maxSteps: 9007199254740991 }, { maxSteps: 9007199254740992 }, { maxSteps: 1.5 }, { maxSteps: -1 },
  { maxSteps: "5" }, { maxSteps: null }, { maxOutputBytes: 1 }, { maxOutputBytes: 200 }, { deadlineMs: 0 }, { deadlineMs: 86400000 },
  { deadlineMs: 86400001 }, { maxSteps: 50, maxOutputBytes: 100 }, { maxOutputBytes: 100, maxSteps: 50 }, { other: 1 }, { maxSteps: 1e21 }];

// Text-level edits of the canonical text.
const EDIT_CHARS = ['"', "\\", ",", ":", "{", "}", "[", "]", " ", "\n", "0", "1", "9", "-", ".", "e", "E", "+", "a", "f", "n", "t", "u", "x", "é", "\u0000", "\ufeff"];

function textEdit(random, raw) {
  // Mostly inside the inputs and the budget, where the text is read directly.
  const inputsAt = raw.lastIndexOf('"inputs":');
  const from = random.chance(0.85) && inputsAt > 0 ? inputsAt : 0;
  const at = from + random.int(raw.length - from);
  switch (random.int(6)) {
    case 0: return raw.slice(0, at) + raw.slice(at + 1);
    case 1: return raw.slice(0, at) + pick(random, EDIT_CHARS) + raw.slice(at);
    case 2: return raw.slice(0, at) + pick(random, EDIT_CHARS) + raw.slice(at + 1);
    case 3: {
      // An escape in another spelling, or a character written as an escape.
      const spellings = [["\\u00e9", "é"], ["é", "\\u00e9"], ["\\u00E9", "\\u00e9"], ["/", "\\/"], ["\\n", "\\u000a"], ['\\"', "\\u0022"], ["\\ud83d", "\\uD83D"], ["a", "\\u0061"]];
      const [, to] = pick(random, spellings);
      const quoteAt = raw.indexOf('"', at);
      return quoteAt < 0 ? raw + to : raw.slice(0, quoteAt + 1) + to + raw.slice(quoteAt + 1);
    }
    case 4: return raw.slice(0, at) + raw.slice(at, at + 1).toUpperCase() + raw.slice(at + 1);
    default: {
      // A number in another spelling.
      const spellings = ["1.0", "1e0", "01", "-0", "0.0", "1E3", "9007199254740993", "1e400", "0x10", "+1"];
      const match = /[0-9]+/.exec(raw.slice(at));
      if (match === null) return raw + "0";
      const start = at + match.index;
      return raw.slice(0, start) + pick(random, spellings) + raw.slice(start + match[0].length);
    }
  }
}

function mutate(random, base) {
  const request = structuredClone(base);
  const rounds = 1 + (random.chance(0.3) ? random.int(3) : 0);
  let textLevel = false;
  for (let r = 0; r < rounds; r += 1) {
    switch (random.int(7)) {
      case 0: case 1: case 2: {
        const slots = nodeSlots(request);
        if (slots.length > 0) pick(random, NODE_MUTATIONS)(random, pick(random, slots));
        break;
      }
      case 3: request.budget = structuredClone(pick(random, BUDGETS)); break;
      case 4: {
        // An input renamed, dropped, repeated or added.
        const inputs = request.inputs;
        const choice = random.int(4);
        if (choice === 0 && inputs.length > 0) inputs[0][0] = pick(random, ODD_KEYS);
        else if (choice === 1 && inputs.length > 0) inputs.pop();
        else if (choice === 2 && inputs.length > 0) inputs.push(structuredClone(inputs[0]));
        else inputs.push([pick(random, ODD_KEYS), { tag: "null" }]);
        break;
      }
      case 5: request.operation = pick(random, ["check", "run", "Run", ""]); break;
      default: textLevel = true;
    }
  }
  let raw = JSON.stringify(request);
  if (random.chance(0.1)) {
    // The envelope's keys in another order.
    const keys = Object.keys(request);
    const i = random.int(keys.length);
    const j = random.int(keys.length);
    [keys[i], keys[j]] = [keys[j], keys[i]];
    raw = JSON.stringify(Object.fromEntries(keys.map((key) => [key, request[key]])));
  }
  if (textLevel) raw = textEdit(random, raw);
  return raw;
}

// ------------------------------------------------------------ function bodies

const STAGE_OF_TYPE = {
  Int: ["each", "sortBy", "fold", "repeat"],
  Float: ["each"],
  Text: ["each", "sortBy"],
  Truth: ["each", "filter"],
  Record: ["each"],
  "Int[]": ["call"],
  "Text[]": ["call"],
};

const ELEMENTS = [0, 1, -1, 3, 7, 2 ** 31, 2 ** 32 + 1, 2 ** 53 - 1, -(2 ** 53 - 1), 4294967295, 65536];

// Scalar function bodies (Int, Float, Text and Truth parameters and locals;
// arithmetic, comparisons, Truth logic, concatenation, toText, quotient,
// remainder, choose and calls), the subset that runs as generated code, with
// values that leave the usual path now and then (past the safe range, a
// division by zero, a Text near its limit, unknown).
const SCALAR_LEAVES = {
  Int: ["0", "1", "-1", "2", "7", "1000003", "9007199254740991", "4294967295", "a", "b", "a", "b", "c"],
  Float: ["0.5", "2.0", "1e308", "5e-324", "fl"],
  Text: ['""', '"x"', '"é"', '"\\ud83d\\ude00"', "s", "big"],
  Truth: ["yes", "no", "(yes and unknown)", "flag"],
};

// `scope`: the names that may be read (parameters and the locals above).
function scalarExpression(random, type, depth, scope) {
  if (depth <= 0 || random.chance(0.25)) return random.pick(SCALAR_LEAVES[type].filter((leaf) => !/^[a-z]+$/.test(leaf) || leaf === "yes" || leaf === "no" || scope.includes(leaf)));
  const sub = (t) => scalarExpression(random, t, depth - 1, scope);
  switch (type) {
    case "Int":
      switch (random.int(7)) {
        case 0: case 1: return `(${sub("Int")} ${random.pick(["+", "-", "*"])} ${sub("Int")})`;
        case 2: return `(${sub("Int")} |> ${random.pick(["quotient", "remainder"])}(${sub("Int")}))`;
        case 3: return `choose(${sub("Truth")}, ${sub("Int")}, ${sub("Int")}, ${sub("Int")})`;
        case 4: return `len(${sub("Text")})`;
        case 5: return `(- ${sub("Int")})`;
        default: return `helper(${sub("Int")}, ${sub("Int")})`;
      }
    case "Float":
      switch (random.int(3)) {
        case 0: return `(${sub("Float")} ${random.pick(["+", "-", "*", "/"])} ${random.chance(0.5) ? sub("Int") : sub("Float")})`;
        case 1: return `choose(${sub("Truth")}, ${sub("Float")}, ${sub("Float")}, ${sub("Float")})`;
        default: return `(${sub("Int")} / ${sub("Float")})`;
      }
    case "Text":
      switch (random.int(3)) {
        case 0: return `(${sub("Text")} + ${sub("Text")})`;
        case 1: return `(${sub(random.pick(["Int", "Float", "Truth"]))} |> toText())`;
        default: return `choose(${sub("Truth")}, ${sub("Text")}, ${sub("Text")}, ${sub("Text")})`;
      }
    default:
      switch (random.int(4)) {
        case 0: return `(${sub("Int")} ${random.pick(["<", "<=", ">", ">=", "==", "!="])} ${random.chance(0.7) ? sub("Int") : sub("Float")})`;
        case 1: return `(${sub("Text")} ${random.pick(["<", "==", "!=", ">="])} ${sub("Text")})`;
        case 2: return `(${sub("Truth")} ${random.pick(["and", "or"])} ${sub("Truth")})`;
        default: return `(not ${sub("Truth")})`;
      }
  }
}

function scalarSource(random) {
  const depth = 1 + random.int(4);
  const bigText = random.pick(['"a"', '"' + "ab".repeat(15000) + '"', '"' + "é".repeat(10000) + '"']);
  // Locals after a, b and c: each reads only the names above it.
  const body = (returns) => [
    `  let big: Text = bigText(c);`,
    `  let fl: Float = ${scalarExpression(random, "Float", depth, ["a", "b", "c"])};`,
    `  let s: Text = ${scalarExpression(random, "Text", depth, ["a", "b", "c", "fl", "big"])};`,
    `  let flag: Truth = ${scalarExpression(random, "Truth", depth, ["a", "b", "c", "fl", "big", "s"])};`,
    `  return ${scalarExpression(random, returns, depth, ["a", "b", "c", "fl", "big", "s", "flag"])}`,
  ].join("\n");
  const helper = [
    `fn quotientOf(a: Int, b: Int) -> Int {\n  return a |> quotient(choose(b == 0, 1, b, 1))\n}`,
    `fn helper(a: Int, b: Int) -> Int {\n  let c: Int = quotientOf(a, b);\n  return (a * 3 + b - c) |> remainder(1000003)\n}`,
    `fn bigText(a: Int) -> Text {\n  return choose(a > 0, ${bigText}, "", "?")\n}`,
  ].join("\n");
  const keyType = random.pick(["Int", "Text", "Truth", "Float"]);
  const functions = [
    helper,
    `fn pair(a: Int, b: Int) -> Int {\n  let c: Int = ${scalarExpression(random, "Int", depth, ["a", "b"])};\n${body("Int")}\n}`,
    `fn one(a: Int) -> ${keyType} {\n  let b: Int = ${scalarExpression(random, "Int", 1, ["a"])};\n  let c: Int = a + b;\n${body(keyType)}\n}`,
  ];
  const block = [
    "input xs: Int[] = [5, 1, 4]",
    "input n: Int = 20",
    "derive folded: Int = xs |> fold(pair, n)",
    "derive repeated: Int = n |> repeat(pair, 1)",
    `derive mapped: ${keyType}[] = xs |> each(one)`,
  ];
  const outputs = ["folded", "repeated", "mapped"];
  if (keyType === "Int" || keyType === "Text" || keyType === "Float") {
    block.push("derive sorted: Int[] = xs |> sortBy(one)");
    outputs.push("sorted");
  }
  if (keyType === "Truth") {
    block.push("derive kept: Int[] = xs |> filter(one)");
    outputs.push("kept");
  }
  for (const name of outputs) block.push(`output ${name}`);
  return `${functions.join("\n")}\nbrindlet fuzzScalar {\n  ${block.join("\n  ")}\n}\n`;
}

// The derives of a typed random module become function bodies: every other
// input is a let of its default inside the function, the parameter is `i`
// (an item of xs, or the index of repeat), and `state` the fold's total.
async function functionsRequest(random) {
  const source = random.chance(0.5) ? scalarSource(random) : typedFunctions(random);
  const supplied = [];
  if (random.chance(0.7)) {
    const items = Array.from({ length: random.int(random.chance(0.1) ? 300 : 8) }, () => ({ tag: "number", bits: bits(random.pick(ELEMENTS)) }));
    supplied.push(["xs", { tag: "array", items }]);
  }
  if (random.chance(0.3)) supplied.push(["n", { tag: "number", bits: bits(random.pick([0, 1, 5, 100, 1000])) }]);
  return {
    format: "quelt-native-project-json-v1",
    operation: "run",
    entry: "main.quelt",
    sources: { "main.quelt": { source, sha256: await sha256Hex(source) } },
    inputs: supplied,
    budget: {},
  };
}

function typedFunctions(random) {
  const module = typedModule(random);
  const inputs = [...module.matchAll(/^  input (\w+): ([\w\[\]?]+) = (.*)$/gm)].map((m) => ({ name: m[1], type: m[2], value: m[3] }));
  const derives = [...module.matchAll(/^  derive d\d+: ([\w\[\]]+) = (.*)$/gm)].map((m) => ({ type: m[1], expression: m[2] }));
  const helpers = module.slice(0, module.indexOf("brindlet"));
  const lets = inputs.filter((input) => input.name !== "i").map((input) => `  let ${input.name}: ${input.type} = ${input.value};`).join("\n");
  const functions = [];
  const block = ["input xs: Int[] = [5, 1, 4]", "input n: Int = 20"];
  derives.forEach(({ type, expression }, k) => {
    const stage = random.pick(STAGE_OF_TYPE[type]);
    if (stage === "fold" || stage === "repeat") {
      functions.push(`fn f${k}(state: Int, i: Int) -> Int {\n${lets}\n  return (state + ${expression}) |> remainder(1000003)\n}`);
      block.push(stage === "fold" ? `derive e${k}: Int = xs |> fold(f${k}, ${random.pick(["0", "1", "n"])})` : `derive e${k}: Int = n |> repeat(f${k}, ${random.pick(["0", "1", "n"])})`);
    } else {
      functions.push(`fn f${k}(i: Int) -> ${type} {\n${lets}\n  return ${expression}\n}`);
      if (stage === "call") block.push(`derive e${k}: ${type} = f${k}(n)`);
      else block.push(`derive e${k}: ${stage === "each" ? `${type}[]` : "Int[]"} = xs |> ${stage}(f${k})`);
    }
  });
  derives.forEach((_, k) => block.push(`output e${k}`));
  return `${helpers}${functions.join("\n")}\nbrindlet fuzzFunctions {\n  ${block.join("\n  ")}\n}\n`;
}

// ------------------------------------------------------------ main

const [mode, seedText, countText, out, ...files] = process.argv.slice(2);
const seed = Number(seedText);
const count = Number(countText);
if (!["random", "functions", "mutate"].includes(mode) || !Number.isSafeInteger(seed) || !Number.isSafeInteger(count) || !out) {
  console.error("usage: differential-requests.mjs random|functions|mutate SEED COUNT OUT [REQUEST...]");
  process.exit(2);
}
mkdirSync(`${out}/sweep`, { recursive: true });

// The canonical request with the sweep budget in place of its own.
function sweepBase(request) {
  const text = JSON.stringify({ ...request, budget: {} });
  return text.slice(0, text.length - '"budget":{}}'.length) + SWEEP_BUDGET;
}

if (mode === "random") {
  for (let k = 0; k < count; k += 1) {
    const random = createRandom(seed * 1000003 + k);
    const { raw } = await randomRequest(random);
    const name = `random-${seed}-${k}`;
    writeFileSync(`${out}/${name}.json`, raw);
    let request = null;
    try {
      request = JSON.parse(raw);
    } catch {}
    if (request !== null && request.operation === "run" && JSON.stringify(request) === raw) {
      writeFileSync(`${out}/sweep/${name}.json`, sweepBase(request));
    }
  }
} else if (mode === "functions") {
  for (let k = 0; k < count; k += 1) {
    const random = createRandom(seed * 999331 + k);
    const request = await functionsRequest(random);
    const name = `functions-${seed}-${k}`;
    writeFileSync(`${out}/${name}.json`, JSON.stringify(request));
    writeFileSync(`${out}/sweep/${name}.json`, sweepBase(request));
  }
} else {
  for (const file of files) {
    // NAME.request.json, NAME.json, or NAME/request.json
    const stem = basename(file).replace(/(\.request)?\.json$/, "");
    const name = stem === "request" ? basename(dirname(file)) : stem;
    const request = shrink(JSON.parse(readFileSync(file, "utf8")));
    writeFileSync(`${out}/sweep/base-${name}.json`, sweepBase(request));
    writeFileSync(`${out}/base-${name}.json`, JSON.stringify(request));
    const random = createRandom(seed * 7907 + name.length);
    for (let k = 0; k < count; k += 1) {
      writeFileSync(`${out}/mutate-${name}-${seed}-${k}.json`, mutate(random, request));
    }
  }
}
