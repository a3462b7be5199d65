// The canonical text rule: a request must be exactly the engine's
// `JSON.stringify` of its parsed value. Rather than serializing the parsed
// value and comparing (the engine's serializer recurses and searches the
// objects it is writing, which is quadratic in the nesting depth), the value
// and the text are walked together, iteratively: strings and numbers are
// compared with the serializer's spelling of each one alone (flat, linear),
// brackets, braces, colons and commas one character at a time, and keys in
// the order the serializer takes them (`Object.keys`). The cost is linear in
// the length of the text and independent of its shape.

// How deeply arrays and objects may nest in a request, the document itself
// counting as the first level: the deepest document the engine's serializer
// writes back with the engine's stack, so a deeper document is not its
// serialization. A plain rule here rather than the serializer's stack
// overflow, so every build draws the line at the same depth. (A valid
// tagged value nests at most 3 * 64 + 4 levels inside the request.)
export const MAX_JSON_DEPTH = 29105;

const quote = JSON.stringify;
const ownKeys = Object.keys;
const isArray = Array.isArray;

const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

// The serializer's text of a string, number, boolean or null.
function scalarText(value) {
  switch (typeof value) {
    case "string":
      return quote(value);
    case "number":
      return value - value === 0 ? String(value) : "null";
    default:
      return value === null ? "null" : value ? "true" : "false";
  }
}

// Where the serializer's text of `value`, written at nesting depth `depth`
// (0 for the whole document), ends when `raw` holds it from `at` on; -1 when
// `raw` holds anything else there, or when the value nests deeper than
// MAX_JSON_DEPTH. `value` is plain parsed JSON data.
export function canonicalEnd(raw, at, value, depth = 0) {
  // The open arrays and objects, innermost last: the container, its keys
  // (null for an array), and the index of the member being written.
  const containers = [];
  const keyLists = [];
  const indexes = [];
  for (;;) {
    if (typeof value === "object" && value !== null) {
      if (depth >= MAX_JSON_DEPTH) return -1;
      const keys = isArray(value) ? null : ownKeys(value);
      const count = keys === null ? value.length : keys.length;
      if (raw.charCodeAt(at) !== (keys === null ? OPEN_ARRAY : OPEN_OBJECT)) return -1;
      at += 1;
      if (count === 0) {
        if (raw.charCodeAt(at) !== (keys === null ? CLOSE_ARRAY : CLOSE_OBJECT)) return -1;
        at += 1;
      } else {
        containers.push(value);
        keyLists.push(keys);
        indexes.push(0);
        depth += 1;
        at = memberStart(raw, at, keys, 0);
        if (at < 0) return -1;
        value = keys === null ? value[0] : value[keys[0]];
        continue;
      }
    } else {
      const text = scalarText(value);
      if (!raw.startsWith(text, at)) return -1;
      at += text.length;
    }
    // The value is written: close every container whose last member it was,
    // then go on with the next member.
    for (;;) {
      const top = containers.length - 1;
      if (top < 0) return at;
      const container = containers[top];
      const keys = keyLists[top];
      const index = indexes[top] + 1;
      const count = keys === null ? container.length : keys.length;
      if (index < count) {
        if (raw.charCodeAt(at) !== COMMA) return -1;
        at = memberStart(raw, at + 1, keys, index);
        if (at < 0) return -1;
        indexes[top] = index;
        value = keys === null ? container[index] : container[keys[index]];
        break;
      }
      if (raw.charCodeAt(at) !== (keys === null ? CLOSE_ARRAY : CLOSE_OBJECT)) return -1;
      at += 1;
      containers.pop();
      keyLists.pop();
      indexes.pop();
      depth -= 1;
    }
  }
}

// Where a member's value starts: after its quoted key and colon in an object,
// right away in an array.
function memberStart(raw, at, keys, index) {
  if (keys === null) return at;
  const key = quote(keys[index]);
  if (!raw.startsWith(key, at)) return -1;
  at += key.length;
  return raw.charCodeAt(at) === COLON ? at + 1 : -1;
}

// Whether `raw` is exactly the serializer's text of `value`.
export function isCanonical(raw, value) {
  return canonicalEnd(raw, 0, value) === raw.length;
}
