// Plain JSON beside the tagged transport: inputs written as ordinary JSON are
// turned into tagged nodes by their declared type, and output nodes are
// written back as ordinary JSON text.
//
// Plain form: numbers as JSON numbers, Text as strings, Truth as "yes", "no"
// or "unknown", Records as objects, arrays as arrays, null for an absent
// optional. An output whose optional value is absent travels as the unknown
// Truth node; with its declared type known, it is written as null (as
// "unknown" when the type is Truth-based, and without a type).
import { CliError } from "./status.mjs";

const TRUTH_WORDS = ["yes", "no", "unknown"];

function splitOptional(type) {
  return type.endsWith("?") ? { optional: true, base: type.slice(0, -1) } : { optional: false, base: type };
}

function describe(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) return "an array";
  switch (typeof value) {
    case "number":
      return `the number ${value}`;
    case "string":
      return `the text ${JSON.stringify(value.length > 40 ? value.slice(0, 40) + "…" : value)}`;
    case "boolean":
      return `the JSON boolean ${value}`;
    default:
      return "an object";
  }
}

function mismatch(where, type, value, hint = "") {
  throw new CliError(`input ${where}: expected ${type}, got ${describe(value)}${hint}`);
}

// The tagged node for the plain value of an input declared with `type`;
// `where` names the input (and the position inside it) in messages.
export function nodeFromPlain(value, type, where) {
  const { optional, base } = splitOptional(type);
  if (value === null) {
    if (optional) return { tag: "null" };
    mismatch(where, type, value, ` (only an optional type, ${type}?, may be null)`);
  }
  if (base.endsWith("[]")) {
    if (!Array.isArray(value)) mismatch(where, type, value, " (a JSON array)");
    const element = base.slice(0, -2);
    return { tag: "array", items: value.map((item, index) => nodeFromPlain(item, element, `${where}[${index}]`)) };
  }
  switch (base) {
    case "Int":
      if (!Number.isSafeInteger(value)) {
        mismatch(where, type, value, " (a whole JSON number between -9007199254740991 and 9007199254740991)");
      }
      return { tag: "number", bits: numberBits(value) };
    case "Float":
      if (typeof value !== "number") mismatch(where, type, value, " (a JSON number)");
      return { tag: "number", bits: numberBits(value) };
    case "Text":
      if (typeof value !== "string") mismatch(where, type, value, " (a JSON string)");
      return { tag: "text", value };
    case "Truth":
      if (!TRUTH_WORDS.includes(value)) mismatch(where, type, value, ' ("yes", "no" or "unknown")');
      return { tag: "truth", value };
    case "Record":
      if (typeof value !== "object" || Array.isArray(value)) mismatch(where, type, value, " (a JSON object)");
      return dataNode(value);
    default:
      // A named schema or Result: the data goes as it is; the executable
      // decides whether it takes such an input.
      return dataNode(value);
  }
}

// Plain JSON data without a type: objects become records.
function dataNode(value) {
  if (value === null) return { tag: "null" };
  if (Array.isArray(value)) return { tag: "array", items: value.map(dataNode) };
  switch (typeof value) {
    case "number":
      return { tag: "number", bits: numberBits(value) };
    case "string":
      return { tag: "text", value };
    case "boolean":
      return { tag: "boolean", value };
    default:
      return { tag: "record", entries: Object.keys(value).map((key) => [key, dataNode(value[key])]) };
  }
}

const scratch = new DataView(new ArrayBuffer(8));

// The 16 lowercase hexadecimal digits of a number's big-endian IEEE-754 bits.
export function numberBits(value) {
  scratch.setFloat64(0, value);
  let bits = "";
  for (let index = 0; index < 8; index += 1) bits += scratch.getUint8(index).toString(16).padStart(2, "0");
  return bits;
}

function bitsValue(bits) {
  for (let index = 0; index < 8; index += 1) scratch.setUint8(index, parseInt(bits.slice(2 * index, 2 * index + 2), 16));
  return scratch.getFloat64(0);
}

// The plain JSON text of an output node; `type` is its declared type or
// undefined. Record entries keep their order.
export function plainText(node, type = undefined) {
  const split = type === undefined ? null : splitOptional(type);
  switch (node.tag) {
    case "null":
      return "null";
    case "number":
      return JSON.stringify(bitsValue(node.bits));
    case "text":
      return JSON.stringify(node.value);
    case "boolean":
      return node.value ? "true" : "false";
    case "truth":
      if (node.value === "unknown" && split !== null && split.optional && !truthBased(split.base)) return "null";
      return JSON.stringify(node.value);
    case "array": {
      const element = split !== null && split.base.endsWith("[]") ? split.base.slice(0, -2) : undefined;
      return "[" + node.items.map((item) => plainText(item, element)).join(",") + "]";
    }
    case "record":
      return "{" + node.entries.map(([key, value]) => JSON.stringify(key) + ":" + plainText(value)).join(",") + "}";
    default:
      throw new CliError(`not a tagged value: ${JSON.stringify(node)}`);
  }
}

function truthBased(base) {
  return base === "Truth";
}

// The one-line plain JSON object of a response's outputs, by name.
export function plainOutputs(outputs, types = new Map()) {
  return "{" + outputs.map(([name, node]) => JSON.stringify(name) + ":" + plainText(node, types.get(name))).join(",") + "}";
}
