// Reading the inputs list straight from the request text: the tagged nodes
// are decoded from their characters and proved canonical on the way, with no
// parsed tree built first. Each node form has one canonical spelling (its
// keys in their fixed order, no blanks), so the reader accepts exactly that
// spelling and nothing else; whatever it cannot vouch for (another spelling,
// any refusal, a node nested deeper than decoding allows) makes it answer
// null, and the request is then read the exact way, which finds the answer.
//
//   readInputsText(raw, at, end) -> [{name, node, value}] or null
//       the inputs whose canonical text `raw` holds from `at` to `end`, as
//       `decodeInput` would decode them from the parsed list. `node` is a
//       light stand-in for the parsed node: what `checkTag` reads of it
//       (`tag`, `items` of arrays outside Records, `value` of Truth nodes).
import { Boundary } from "./boundary.mjs";
import { bitsNumber, noteUnknownSlot, UNKNOWN_STANDIN, unknownValue, forgetUnknowns, MAX_DEPTH } from "./transport.mjs";

const quote = JSON.stringify;
const parseJSON = JSON.parse;

const QUOTE = 0x22;
const COMMA = 0x2c;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const CLOSE_OBJECT = 0x7d;
const BACKSLASH = 0x5c;

// The canonical text of each node form up to its variable part.
const NODE_HEAD = '{"tag":"';
const NUMBER_REST = 'number","bits":"';
const TEXT_REST = 'text","value":';
const TRUTH_REST = 'truth","value":"';
const BOOLEAN_REST = 'boolean","value":';
const NULL_REST = 'null"}';
const ARRAY_REST = 'array","items":[';
const RECORD_REST = 'record","entries":[';
const BITS_LENGTH = 16;
const BITS_END = '"}';
const TRUE_END = "true}";
const FALSE_END = "false}";

// Where the tag name starts, and the first letter of each name.
const TAG_AT = NODE_HEAD.length;
const LETTER_A = 0x61;
const LETTER_B = 0x62;
const LETTER_N = 0x6e;
const LETTER_R = 0x72;
const LETTER_T = 0x74;

// The stand-ins for parsed nodes. Leaves are shared: `checkTag` only reads
// them.
const NUMBER_NODE = Object.freeze({ tag: "number" });
const TEXT_NODE = Object.freeze({ tag: "text" });
const BOOLEAN_NODE = Object.freeze({ tag: "boolean" });
const NULL_NODE = Object.freeze({ tag: "null" });
const RECORD_NODE = Object.freeze({ tag: "record" });
const TRUTH_NODES = {
  yes: Object.freeze({ tag: "truth", value: "yes" }),
  no: Object.freeze({ tag: "truth", value: "no" }),
  unknown: Object.freeze({ tag: "truth", value: "unknown" }),
};

// Thrown to abandon the reading; caught at the top and turned into null.
const CANNOT_VOUCH = Symbol("cannot vouch");

function cannot() {
  throw CANNOT_VOUCH;
}

// The reading's state: the text, the position, and the decoded value and
// node stand-in of the node read last.
let text = "";
let at = 0;
let value = null;
let node = null;

export function readInputsText(raw, start, end) {
  text = raw;
  at = start;
  forgetUnknowns();
  try {
    const inputs = readList();
    if (at === end) return inputs;
  } catch (error) {
    // Any refusal or oddity is left to the exact reading, which meets it
    // again; only the engine's own failures (memory) propagate.
    if (error !== CANNOT_VOUCH && !(error instanceof Boundary)) throw error;
  } finally {
    text = "";
    value = null;
    node = null;
  }
  // The values read so far are let go of before the exact reading parses
  // the request.
  forgetUnknowns();
  return null;
}

function expect(code) {
  if (text.charCodeAt(at) !== code) cannot();
  at += 1;
}

function expectText(part) {
  if (!text.startsWith(part, at)) cannot();
  at += part.length;
}

// `[["name",node],...]` with distinct names.
function readList() {
  expect(OPEN_ARRAY);
  const inputs = [];
  if (text.charCodeAt(at) === CLOSE_ARRAY) {
    at += 1;
    return inputs;
  }
  const seen = new Set();
  for (;;) {
    expect(OPEN_ARRAY);
    const name = readString();
    if (seen.has(name)) cannot();
    seen.add(name);
    expect(COMMA);
    readNode(0, false, true);
    inputs.push({ name, node, value });
    expect(CLOSE_ARRAY);
    const next = text.charCodeAt(at);
    at += 1;
    if (next === CLOSE_ARRAY) return inputs;
    if (next !== COMMA) cannot();
  }
}

// A JSON string in its canonical spelling (the serializer's text of the
// string it stands for) that holds no unpaired surrogate; its value.
function readString() {
  if (text.charCodeAt(at) !== QUOTE) cannot();
  let close = text.indexOf('"', at + 1);
  if (close < 0) cannot();
  const content = text.slice(at + 1, close);
  // Without anything to escape the serializer adds only the two quotes.
  if (quote(content).length === content.length + 2) {
    at = close + 1;
    return content;
  }
  // Escapes: the string ends at the first quote after an even number of
  // backslashes; its text must be the serializer's spelling of its value.
  while (backslashesBefore(close) % 2 === 1) {
    close = text.indexOf('"', close + 1);
    if (close < 0) cannot();
  }
  const literal = text.slice(at, close + 1);
  let string;
  try {
    string = parseJSON(literal);
  } catch (error) {
    if (error instanceof SyntaxError) cannot();
    throw error;
  }
  // Decoding takes only well-formed strings (an unpaired surrogate is
  // spelled as an escape).
  if (quote(string) !== literal || !string.isWellFormed()) cannot();
  at = close + 1;
  return string;
}

function backslashesBefore(position) {
  let count = 0;
  while (text.charCodeAt(position - count - 1) === BACKSLASH) count += 1;
  return count;
}

// One node at nesting `depth` (0 for an input's node); `inRecord` as for
// `decode`, `withNode` whether its stand-in is needed (not inside a Record).
function readNode(depth, inRecord, withNode) {
  if (depth > MAX_DEPTH) cannot();
  if (!text.startsWith(NODE_HEAD, at)) cannot();
  switch (text.charCodeAt(at + TAG_AT)) {
    case LETTER_N:
      if (text.startsWith(NUMBER_REST, at + TAG_AT)) return readNumber();
      expectTextAt(NULL_REST);
      value = null;
      node = NULL_NODE;
      return;
    case LETTER_R:
      expectTextAt(RECORD_REST);
      return readRecord(depth);
    case LETTER_T:
      if (text.startsWith(TEXT_REST, at + TAG_AT)) {
        at += TAG_AT + TEXT_REST.length;
        value = readString();
        expect(CLOSE_OBJECT);
        node = TEXT_NODE;
        return;
      }
      expectTextAt(TRUTH_REST);
      return readTruth(inRecord);
    case LETTER_A:
      expectTextAt(ARRAY_REST);
      return readArray(depth, inRecord, withNode);
    case LETTER_B:
      expectTextAt(BOOLEAN_REST);
      if (text.startsWith(TRUE_END, at)) {
        at += TRUE_END.length;
        value = true;
      } else {
        expectText(FALSE_END);
        value = false;
      }
      node = BOOLEAN_NODE;
      return;
    default:
      cannot();
  }
}

// The rest of a node head after `{"tag":"`.
function expectTextAt(rest) {
  at += TAG_AT;
  expectText(rest);
}

function readNumber() {
  const start = at + TAG_AT + NUMBER_REST.length;
  const end = start + BITS_LENGTH;
  if (!text.startsWith(BITS_END, end)) cannot();
  value = bitsNumber(text.slice(start, end));
  node = NUMBER_NODE;
  at = end + BITS_END.length;
}

function readTruth(inRecord) {
  if (inRecord) cannot();
  const close = text.indexOf('"', at);
  if (close < 0) cannot();
  const word = text.slice(at, close);
  if (word !== "unknown" && word !== "yes" && word !== "no") cannot();
  at = close + 1;
  expect(CLOSE_OBJECT);
  value = word === "unknown" ? unknownValue() : word;
  node = TRUTH_NODES[word];
}

// Numbers and texts, the commonest items and entry values, are read in the
// loops of arrays and Records below without the general dispatch.
const NUMBER_HEAD = NODE_HEAD + NUMBER_REST;
const TEXT_HEAD = NODE_HEAD + TEXT_REST;

// The number of a number node whose bits start at `start`, once its text is
// known to begin with NUMBER_HEAD; `at` is set after the node.
function numberAt(start) {
  const end = start + BITS_LENGTH;
  if (text.charCodeAt(end) !== QUOTE || text.charCodeAt(end + 1) !== CLOSE_OBJECT) cannot();
  at = end + BITS_END.length;
  return bitsNumber(text.slice(start, end));
}

// Between two number nodes of an array: the end of one, the comma and the
// head of the next.
const NUMBER_TO_NUMBER = BITS_END + "," + NUMBER_HEAD;

// Reads the run of number nodes that starts at `at` into `values` (and their
// stand-ins into `nodes`, unless null), up to the end of the last one.
function readNumbers(values, nodes) {
  const first = values.length;
  let position = at + NUMBER_HEAD.length;
  for (;;) {
    values.push(bitsNumber(text.slice(position, position + BITS_LENGTH)));
    position += BITS_LENGTH;
    if (!text.startsWith(NUMBER_TO_NUMBER, position)) break;
    position += NUMBER_TO_NUMBER.length;
  }
  if (!text.startsWith(BITS_END, position)) cannot();
  at = position + BITS_END.length;
  if (nodes !== null) {
    nodes.length = values.length;
    nodes.fill(NUMBER_NODE, first);
  }
}

function readArray(depth, inRecord, withNode) {
  const values = [];
  const nodes = withNode ? [] : null;
  if (text.charCodeAt(at) === CLOSE_ARRAY) at += 1;
  else {
    const below = depth + 1;
    if (below > MAX_DEPTH) cannot();
    // The spelling of the Records read last, while they share one.
    let form = null;
    let forms = 0;
    for (;;) {
      if (text.startsWith(NUMBER_HEAD, at)) readNumbers(values, nodes);
      else if (form !== null && readInForm(form)) {
        values.push(value);
        if (withNode) nodes.push(RECORD_NODE);
      } else {
        readNode(below, inRecord, withNode);
        if (value === UNKNOWN_STANDIN) noteUnknownSlot(values, values.length);
        values.push(value);
        if (withNode) nodes.push(node);
        if (node === RECORD_NODE && forms < FORMS_MAX && below < MAX_DEPTH) {
          form = recordForm(value);
          forms += 1;
        }
      }
      const next = text.charCodeAt(at);
      at += 1;
      if (next === CLOSE_ARRAY) break;
      if (next !== COMMA) cannot();
    }
  }
  expect(CLOSE_OBJECT);
  value = values;
  node = withNode ? { tag: "array", items: nodes } : null;
}

// ---- Records of one spelling -------------------------------------------------

// The Records of an array mostly have the same keys, in the same order, with
// numbers and texts under them: their texts differ only in the bits and the
// text values. Such a spelling, taken from a Record read the general way, is
// kept as the constant pieces between those values, each compared at once;
// a Record that departs from it anywhere is read the general way instead.
// A form is {keys, numbers (whether each value is a number, else a text),
// pieces (the text before each value), end (the text after the last)}.
const FORMS_MAX = 16;
const ENTRY_AFTER_NUMBER = BITS_END + "]";
const ENTRY_AFTER_TEXT = "}]";

// The form of a decoded Record, or null when it has no entries, holds a value
// other than a number or a text, or a key that would be escaped.
function recordForm(record) {
  const keys = Object.keys(record);
  const count = keys.length;
  if (count === 0) return null;
  const numbers = new Array(count);
  const pieces = new Array(count);
  let before = NODE_HEAD + RECORD_REST;
  for (let index = 0; index < count; index += 1) {
    const key = keys[index];
    const item = record[key];
    if (quote(key).length !== key.length + 2) return null;
    const number = typeof item === "number";
    if (!number && typeof item !== "string") return null;
    numbers[index] = number;
    pieces[index] = before + (index > 0 ? "," : "") + '["' + key + '",' + (number ? NUMBER_HEAD : TEXT_HEAD + '"');
    before = number ? ENTRY_AFTER_NUMBER : ENTRY_AFTER_TEXT;
  }
  return { keys, numbers, pieces, end: before + "]}" };
}

// Reads the Record at `at` when its text is in `form` (its texts needing no
// escape): true, with `value` and `at` set; false, with nothing changed,
// when it departs from the form.
function readInForm(form) {
  const { keys, numbers, pieces } = form;
  let position = at;
  const record = Object.create(null);
  for (let index = 0; index < keys.length; index += 1) {
    const piece = pieces[index];
    if (!text.startsWith(piece, position)) return false;
    position += piece.length;
    if (numbers[index]) {
      record[keys[index]] = bitsNumber(text.slice(position, position + BITS_LENGTH));
      position += BITS_LENGTH;
    } else {
      const close = text.indexOf('"', position);
      if (close < 0) return false;
      const content = text.slice(position, close);
      if (quote(content).length !== content.length + 2) return false;
      record[keys[index]] = content;
      position = close + 1;
    }
  }
  if (!text.startsWith(form.end, position)) return false;
  at = position + form.end.length;
  value = record;
  return true;
}

// Record keys already found to need no escape, so that the keys the Records
// of an array share are tested once (a bounded table, emptied when full).
const plainKeys = new Set();
const PLAIN_KEYS_MAX = 1024;
const SHORT_KEY = 256;

// The key of an entry `["key",` starting at `at`; `at` is set after the comma.
function readKey() {
  if (text.charCodeAt(at + 1) === QUOTE) {
    const close = text.indexOf('"', at + 2);
    if (close > 0 && text.charCodeAt(close + 1) === COMMA) {
      const key = text.slice(at + 2, close);
      if (plainKeys.has(key) || plainKey(key)) {
        at = close + 2;
        return key;
      }
    }
  }
  expect(OPEN_ARRAY);
  const key = readString();
  expect(COMMA);
  return key;
}

// Whether a key's text between its quotes is the key itself (nothing in it
// is escaped); a short one is remembered.
function plainKey(key) {
  if (quote(key).length !== key.length + 2) return false;
  if (key.length <= SHORT_KEY) {
    if (plainKeys.size >= PLAIN_KEYS_MAX) plainKeys.clear();
    plainKeys.add(key);
  }
  return true;
}

// As `decodeRecord`: a prototype-free object whose plain assignments define
// own data fields (also "__proto__"), its keys distinct.
function readRecord(depth) {
  const record = Object.create(null);
  if (text.charCodeAt(at) === CLOSE_ARRAY) at += 1;
  else {
    const below = depth + 1;
    if (below > MAX_DEPTH) cannot();
    for (;;) {
      if (text.charCodeAt(at) !== OPEN_ARRAY) cannot();
      const key = readKey();
      if (key in record) cannot();
      if (text.startsWith(NUMBER_HEAD, at)) record[key] = numberAt(at + NUMBER_HEAD.length);
      else if (text.startsWith(TEXT_HEAD, at)) {
        at += TEXT_HEAD.length;
        record[key] = readString();
        expect(CLOSE_OBJECT);
      } else {
        readNode(below, true, false);
        record[key] = value;
      }
      const close = text.charCodeAt(at);
      const next = text.charCodeAt(at + 1);
      at += 2;
      if (close !== CLOSE_ARRAY) cannot();
      if (next === CLOSE_ARRAY) break;
      if (next !== COMMA) cannot();
    }
  }
  expect(CLOSE_OBJECT);
  value = record;
  node = RECORD_NODE;
}
