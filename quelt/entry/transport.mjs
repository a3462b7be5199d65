// Tagged values: the JSON form in which inputs and outputs cross the process
// boundary. `decode` reads request nodes, `checkTag` matches them against the
// declared input types, `encode` writes output values back as nodes.
import { runtime } from "./libraries.mjs";
import { refuse, closed, text } from "./boundary.mjs";

export const MAX_DEPTH = 64;

// Built-ins called on every node, held once: a call through a module binding
// skips the global lookup and the property read.
const ownKeys = Object.keys;
const isArray = Array.isArray;
const parseInteger = parseInt;

// One 8-byte scratch double seen as two 32-bit words, made on first use.
// Typed arrays use the machine's byte order, so the indexes of the high and
// low words are found once; element access is cheaper in the engine than
// DataView calls.
let double = null;
let words = null;
let highIndex = 1;
let lowIndex = 0;
function makeScratch() {
  const buffer = new ArrayBuffer(8);
  double = new Float64Array(buffer);
  words = new Uint32Array(buffer);
  double[0] = 1;
  highIndex = words[1] === 0x3ff00000 ? 1 : 0;
  lowIndex = 1 - highIndex;
}

// The 16 lowercase hexadecimal digits of the big-endian IEEE-754 bits.
export function numberBits(value) {
  if (words === null) makeScratch();
  double[0] = value;
  // hex32 of each word, its commonest cases written out: a high word of 8
  // digits (every double of magnitude 2^-767 or more) and a zero low word.
  const high = words[highIndex];
  const low = words[lowIndex];
  return (high >= 0x10000000 ? high.toString(16) : hex32(high)) + (low === 0 ? ZERO_WORD : hex32(low));
}

function hex32(word) {
  if (word >= 0x10000000) return word.toString(16);
  return word === 0 ? ZERO_WORD : word.toString(16).padStart(8, "0");
}

const ZERO_WORD = "00000000";
const WORD = 4294967296;

// The number of a node's `bits`: 16 lowercase hexadecimal digits, finite.
//
// When the last 8 digits are zeros (integers and other doubles with a short
// mantissa), the high word is read from all 16 at once. Valid digits then
// parse exactly, their value having at most 32 significant bits, so `high`
// is an integer below 2^32 and 2^32 + high prints as "1" followed by the
// first 8 digits. Conversely, when it prints so, the first 8 digits are
// those 8 characters, which are lowercase hexadecimal digits unless a point
// is among them; a point needs 2^32 + high below 2^32, so a negative
// `high`, which `parseInt` gives only after a blank or sign in front, and
// the first digit is neither.
export function bitsNumber(bits) {
  if (typeof bits !== "string" || bits.length !== 16) refuse();
  if (words === null) makeScratch();
  const low = bits.slice(8);
  if (low === ZERO_WORD) {
    const high = parseInteger(bits, 16) / WORD;
    if ("1" + bits !== (high + WORD).toString(16) + ZERO_WORD) refuse();
    words[highIndex] = high;
    words[lowIndex] = 0;
  } else {
    const high = bits.slice(0, 8);
    words[highIndex] = high === ZERO_WORD ? 0 : hexWord(high);
    words[lowIndex] = hexWord(low);
  }
  const value = double[0];
  if (value - value !== 0) refuse();
  return value;
}

// The value of 8 lowercase hexadecimal digits. `parseInt` alone also takes
// signs, blanks, a 0x prefix, upper case and trailing junk, so the digits are
// accepted only when they are exactly the ones the value prints as (with the
// leading 1 of 2^32 keeping the zeros); cheaper in the engine than a regular
// expression test.
function hexWord(digits) {
  const word = parseInteger(digits, 16);
  if ((word + WORD).toString(16) !== "1" + digits) refuse();
  return word;
}

// Whether a node's own enumerable keys are exactly `tag` and `second`, in
// that order.
function tagAnd(tree, second) {
  const keys = ownKeys(tree);
  return keys.length === 2 && keys[0] === "tag" && keys[1] === second;
}

// Whether `decodeInput` is decoding: it drops each record entry from the
// request once the entry is decoded. Nothing reads a record's entries after
// decoding (the tag check looks at node tags and array items only), and a
// request with a record of many entries would otherwise hold both its parsed
// and its decoded form at once.
let releasing = false;

// Decodes one request input as `decode` does, releasing record entries.
export function decodeInput(tree) {
  releasing = true;
  try {
    return decode(tree);
  } finally {
    releasing = false;
  }
}

// Decoding is the hot path of a request with large inputs, so the node checks
// are written out here rather than spread over small helpers: the refusals and
// their order are those of `object`, `closed` and `text`.
export function decode(tree, depth = 0, inRecord = false) {
  if (depth > MAX_DEPTH) refuse("NATIVE_TRANSPORT_LIMIT", "transport");
  if (typeof tree !== "object" || tree === null || isArray(tree)) refuse();
  const tag = tree.tag;
  if (typeof tag !== "string") refuse();
  return decodeTagged(tree, tag, depth, inRecord);
}

// The same for an item or entry value, with the common kinds of nodes read
// before the full dispatch.
function decodeChild(tree, depth, inRecord) {
  if (depth > MAX_DEPTH) refuse("NATIVE_TRANSPORT_LIMIT", "transport");
  if (typeof tree !== "object" || tree === null || isArray(tree)) refuse();
  const tag = tree.tag;
  if (tag === "number") return decodeNumber(tree);
  if (tag === "record") return decodeRecord(tree, depth);
  if (tag === "text") return decodeText(tree);
  if (typeof tag !== "string") refuse();
  return decodeTagged(tree, tag, depth, inRecord);
}

// The node's checks by its tag, once it is known to be an object with a
// string tag.
function decodeTagged(tree, tag, depth, inRecord) {
  switch (tag) {
    case "number":
      return decodeNumber(tree);
    case "record":
      return decodeRecord(tree, depth);
    case "text":
      return decodeText(tree);
    case "array":
      return decodeArray(tree, depth, inRecord);
    case "truth":
      return decodeTruth(tree, inRecord);
    case "boolean":
      if (!tagAnd(tree, "value")) refuse();
      if (typeof tree.value !== "boolean") refuse();
      return tree.value;
    case "null":
      closed(tree, NULL_KEYS);
      return null;
    default:
      return refuse();
  }
}

const NULL_KEYS = ["tag"];

function decodeNumber(tree) {
  const keys = ownKeys(tree);
  if (keys.length !== 2 || keys[0] !== "tag" || keys[1] !== "bits") refuse();
  return bitsNumber(tree.bits);
}

function decodeText(tree) {
  const keys = ownKeys(tree);
  if (keys.length !== 2 || keys[0] !== "tag" || keys[1] !== "value") refuse();
  const value = tree.value;
  if (typeof value !== "string" || !value.isWellFormed()) refuse();
  return value;
}

// Requests are decoded before the runtime module is loaded (a refused request
// never loads it), so until then the Truth value unknown decodes to this
// stand-in, and every array slot that holds it is listed in `unknownSlots`
// (as array, index) for `settleUnknowns`. Records never hold Truth nodes.
export const UNKNOWN_STANDIN = Object.freeze(Object.create(null));
let unknownSlots = [];

// The runtime's unknown value once it is loaded, else the stand-in.
export function unknownValue() {
  return runtime !== null ? runtime.UNKNOWN : UNKNOWN_STANDIN;
}

// Lists an array slot that holds the stand-in.
export function noteUnknownSlot(array, index) {
  unknownSlots.push(array, index);
}

// Starts a new list of slots: those of an earlier, refused decoding are
// dropped with it.
export function forgetUnknowns() {
  unknownSlots = [];
}

// Puts the runtime's unknown value where decoding left the stand-in: the
// slots listed since the last call, and the inputs' top-level values.
export function settleUnknowns(inputs) {
  const slots = unknownSlots;
  unknownSlots = [];
  for (let index = 0; index < slots.length; index += 2) slots[index][slots[index + 1]] = runtime.UNKNOWN;
  for (const input of inputs) {
    if (input.value === UNKNOWN_STANDIN) input.value = runtime.UNKNOWN;
  }
}

function decodeTruth(tree, inRecord) {
  if (!tagAnd(tree, "value")) refuse();
  if (inRecord) refuse();
  const word = tree.value;
  if (word !== "unknown" && word !== "yes" && word !== "no") refuse();
  return word === "unknown" ? unknownValue() : word;
}

function decodeArray(tree, depth, inRecord) {
  const keys = ownKeys(tree);
  if (keys.length !== 2 || keys[0] !== "tag" || keys[1] !== "items") refuse();
  const items = tree.items;
  if (!isArray(items)) refuse();
  const count = items.length;
  const values = new Array(count);
  const below = depth + 1;
  for (let index = 0; index < count; index += 1) {
    const value = decodeChild(items[index], below, inRecord);
    if (value === UNKNOWN_STANDIN) noteUnknownSlot(values, index);
    values[index] = value;
  }
  return values;
}

// The record has no prototype, so `in` sees exactly the keys defined so far
// and a plain assignment defines an own enumerable, writable, configurable
// data property (also for a key such as `__proto__`).
function decodeRecord(tree, depth) {
  const keys = ownKeys(tree);
  if (keys.length !== 2 || keys[0] !== "tag" || keys[1] !== "entries") refuse();
  const entries = tree.entries;
  if (!isArray(entries)) refuse();
  const record = Object.create(null);
  const count = entries.length;
  const below = depth + 1;
  for (let index = 0; index < count; index += 1) {
    const entry = entries[index];
    if (!isArray(entry) || entry.length !== 2) refuse();
    const key = entry[0];
    if (typeof key !== "string" || !key.isWellFormed()) refuse();
    if (key in record) refuse();
    record[key] = decodeChild(entry[1], below, true);
    if (releasing) entries[index] = null;
  }
  return record;
}

function splitOptional(type) {
  const optional = type.endsWith("?");
  return { optional, base: optional ? type.slice(0, -1) : type };
}

function expectedTag(base) {
  if (base.endsWith("[]")) return "array";
  switch (base) {
    case "Int":
    case "Float":
      return "number";
    case "Text":
      return "text";
    case "Truth":
      return "truth";
    case "Record":
      return "record";
    default:
      return undefined;
  }
}

// Whether a request node stands for the unknown value of an optional input.
function absentNode(tree, value) {
  if (tree.tag === "null") return true;
  if (tree.tag === "truth") return tree.value === "unknown";
  return tree.tag === "record" && value.kind === "quelt-unknown";
}

// Checks the tags of a decoded run input against its declared type. Only
// the node kinds are compared; integrality and ranges are the runtime's.
export function checkTag(tree, value, type) {
  if (type === undefined) return;
  checkShape(tree, value, shapeOf(type));
}

// A declared type taken apart once: whether it is optional, the node tag it
// expects and, for arrays, the element type, whose shape is made when the
// first item is checked (so a type nests only as deep as the nodes do).
function shapeOf(type) {
  const { optional, base } = splitOptional(type);
  const array = base.endsWith("[]");
  return { optional, tag: expectedTag(base), array, elementType: array ? base.slice(0, -2) : null, element: null };
}

function checkShape(tree, value, shape) {
  if (shape.optional && absentNode(tree, value)) return;
  if (tree.tag !== shape.tag) throw new runtime.RuntimeDiagnostic("VALUE_TYPE", "Native typed input");
  if (!shape.array) return;
  const items = tree.items;
  const count = items.length;
  if (count === 0) return;
  if (shape.element === null) shape.element = shapeOf(shape.elementType);
  const element = shape.element;
  // Items of a required, non-array type: only their tags are compared.
  if (!element.optional && !element.array) {
    const tag = element.tag;
    for (let index = 0; index < count; index += 1) {
      if (items[index].tag !== tag) throw new runtime.RuntimeDiagnostic("VALUE_TYPE", "Native typed input");
    }
    return;
  }
  for (let index = 0; index < count; index += 1) checkShape(items[index], value[index], element);
}

function hostFailure() {
  return refuse("NATIVE_HOST_FAILURE", "host");
}

// Encodes an output value with its declared type; only the type Truth (also
// optional or as an array element) yields Truth nodes.
export function encode(value, type) {
  if (typeof type !== "string") hostFailure();
  const { optional, base } = splitOptional(type);
  if ((optional || base === "Truth") && runtime.isUnknown(value)) return { tag: "truth", value: "unknown" };
  if (base === "Truth") {
    if (value !== "yes" && value !== "no") hostFailure();
    return { tag: "truth", value };
  }
  if (base.endsWith("[]")) {
    if (!isArray(value)) hostFailure();
    const element = base.slice(0, -2);
    return { tag: "array", items: value.map((item) => encode(item, element)) };
  }
  return encodeJSON(value);
}

// Encodes plain data without a type: strings are text nodes, objects are
// records in the engine's own-key order.
export function encodeJSON(value, depth = 0) {
  if (depth > MAX_DEPTH) refuse("NATIVE_TRANSPORT_LIMIT", "transport");
  if (value === null) return { tag: "null" };
  switch (typeof value) {
    case "number":
      if (!Number.isFinite(value)) hostFailure();
      return { tag: "number", bits: numberBits(value) };
    case "string":
      return { tag: "text", value: text(value) };
    case "boolean":
      return { tag: "boolean", value };
    case "object":
      if (isArray(value)) return { tag: "array", items: value.map((item) => encodeJSON(item, depth + 1)) };
      if (runtime.isUnknown(value)) hostFailure();
      return { tag: "record", entries: ownKeys(value).map((key) => [key, encodeJSON(value[key], depth + 1)]) };
    default:
      return hostFailure();
  }
}

// The JSON text of `encode(value, type)` and `encodeJSON(value, depth)`,
// written directly: a run's outputs go into the response line without
// building their nodes and serializing them afterwards. The checks, their
// order and the text are those of the node encoders and the serializer
// (a node's keys in their fixed order, strings quoted by the serializer).
const quote = JSON.stringify;
const NULL_NODE = '{"tag":"null"}';
const TRUE_NODE = '{"tag":"boolean","value":true}';
const FALSE_NODE = '{"tag":"boolean","value":false}';
const UNKNOWN_NODE = '{"tag":"truth","value":"unknown"}';
const YES_NODE = '{"tag":"truth","value":"yes"}';
const NO_NODE = '{"tag":"truth","value":"no"}';
const NUMBER_HEAD = '{"tag":"number","bits":"';
const TEXT_HEAD = '{"tag":"text","value":';
const ARRAY_HEAD = '{"tag":"array","items":[';
const RECORD_HEAD = '{"tag":"record","entries":[';

export function encodeText(value, type) {
  if (typeof type !== "string") hostFailure();
  const { optional, base } = splitOptional(type);
  if ((optional || base === "Truth") && runtime.isUnknown(value)) return UNKNOWN_NODE;
  if (base === "Truth") {
    if (value !== "yes" && value !== "no") hostFailure();
    return value === "yes" ? YES_NODE : NO_NODE;
  }
  if (base.endsWith("[]")) {
    if (!isArray(value)) hostFailure();
    const element = base.slice(0, -2);
    const count = value.length;
    const items = new Array(count);
    // An element type that is neither optional, Truth nor an array takes
    // encodeText's last step for every item: the type is looked at once.
    if (element === "Int" || element === "Float") {
      // Finite numbers are written here (encodeJSONText's case), anything
      // else by encodeJSONText.
      for (let index = 0; index < count; index += 1) {
        const item = value[index];
        items[index] = typeof item === "number" && item - item === 0 ? NUMBER_HEAD + numberBits(item) + '"}' : encodeJSONText(item, 0);
      }
    } else if (plainElement(element)) for (let index = 0; index < count; index += 1) items[index] = encodeJSONText(value[index], 0);
    else for (let index = 0; index < count; index += 1) items[index] = encodeText(value[index], element);
    return ARRAY_HEAD + items.join(",") + "]}";
  }
  return encodeJSONText(value, 0);
}

function plainElement(type) {
  return !type.endsWith("?") && type !== "Truth" && !type.endsWith("[]");
}

// The text of a record entry up to its node, `["key",`, for the keys records
// share (a bounded table of short keys, emptied when full).
const entryHeads = new Map();
const ENTRY_HEADS_MAX = 1024;
const SHORT_KEY = 256;

function entryHead(key) {
  const head = "[" + quote(key) + ",";
  if (key.length <= SHORT_KEY) {
    if (entryHeads.size >= ENTRY_HEADS_MAX) entryHeads.clear();
    entryHeads.set(key, head);
  }
  return head;
}

export function encodeJSONText(value, depth = 0) {
  if (depth > MAX_DEPTH) refuse("NATIVE_TRANSPORT_LIMIT", "transport");
  if (value === null) return NULL_NODE;
  switch (typeof value) {
    case "number":
      if (!Number.isFinite(value)) hostFailure();
      return NUMBER_HEAD + numberBits(value) + '"}';
    case "string":
      return TEXT_HEAD + quote(text(value)) + "}";
    case "boolean":
      return value ? TRUE_NODE : FALSE_NODE;
    case "object": {
      const below = depth + 1;
      if (isArray(value)) {
        const count = value.length;
        const items = new Array(count);
        for (let index = 0; index < count; index += 1) items[index] = encodeJSONText(value[index], below);
        return ARRAY_HEAD + items.join(",") + "]}";
      }
      if (runtime.isUnknown(value)) hostFailure();
      const keys = ownKeys(value);
      const count = keys.length;
      // Finite numbers and texts within the depth are written here (the
      // cases of encodeJSONText), the rest by encodeJSONText.
      const scalars = below <= MAX_DEPTH;
      let entries = RECORD_HEAD;
      for (let index = 0; index < count; index += 1) {
        const key = keys[index];
        let head = entryHeads.get(key);
        if (head === undefined) head = entryHead(key);
        const field = value[key];
        let node;
        if (scalars && typeof field === "number" && field - field === 0) node = NUMBER_HEAD + numberBits(field) + '"}';
        else if (scalars && typeof field === "string") node = TEXT_HEAD + quote(text(field)) + "}";
        else node = encodeJSONText(field, below);
        entries += (index > 0 ? "," : "") + head + node + "]";
      }
      return entries + "]}";
    }
    default:
      return hostFailure();
  }
}
