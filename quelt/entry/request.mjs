// Reading the one request: the canonical text rule, the envelope, the tagged
// inputs and the budget, checked in that order. Needs none of the library
// units, so a refused request is answered without loading them.
import { refuse, object, closed, text } from "./boundary.mjs";
import { decodeInput, forgetUnknowns, takeTextLength, ENTRY_TEXT, commas } from "./transport.mjs";
import { canonicalEnd } from "./canonical.mjs";

export const FORMAT = "quelt-native-project-json-v1";

const REQUEST_KEYS = ["format", "operation", "entry", "sources", "inputs", "budget"];
const BUDGET_KEYS = ["maxSteps", "maxOutputBytes", "deadlineMs"];
const MAX_DEADLINE_MS = 86400000;

// Validates the budget and returns it unchanged: a subsequence of the known
// keys in their order, each a safe integer of at least 1.
export function budget(value) {
  if (!object(value)) refuse();
  const keys = Object.keys(value);
  const allowed = BUDGET_KEYS.filter((key) => Object.hasOwn(value, key));
  if (keys.length !== allowed.length) refuse();
  for (let index = 0; index < keys.length; index += 1) {
    if (keys[index] !== allowed[index]) refuse();
  }
  for (const key of keys) {
    const limit = value[key];
    if (!Number.isSafeInteger(limit) || limit < 1) refuse();
    if (key === "deadlineMs" && limit > MAX_DEADLINE_MS) refuse();
  }
  return value;
}

// The parsed request text. Only the parser's own refusal (a syntax error,
// which is also how it refuses a document nested deeper than it can follow)
// is a fault of the request; anything else, such as running out of memory,
// is the host's failure and propagates.
function parse(raw) {
  if (typeof raw !== "string") refuse();
  try {
    return JSON.parse(raw);
  } catch (error) {
    if (error instanceof SyntaxError) refuse();
    throw error;
  }
}

// The supplied inputs as (name, node, value) triples in supply order.
function decodeInputs(list) {
  if (!Array.isArray(list)) refuse();
  forgetUnknowns();
  const seen = new Set();
  const inputs = [];
  for (const element of list) {
    if (!Array.isArray(element) || element.length !== 2) refuse();
    const name = text(element[0]);
    if (seen.has(name)) refuse();
    seen.add(name);
    const node = element[1];
    inputs.push({ name, node, value: decodeInput(node) });
  }
  return inputs;
}

// Validates the request and returns its parts. A canonical request that
// passes every check is read by `readQuickly`; any other is read the exact
// way below, which also finds the refusal and its order.
export function readRequest(raw, requestError) {
  if (requestError !== null && requestError !== undefined) {
    refuse(requestError, requestError === "NATIVE_TRANSPORT_LIMIT" ? "transport" : "request");
  }
  let request = parse(raw);
  const attempt = { released: false };
  const quick = readQuickly(raw, request, attempt);
  if (quick !== null) return quick;
  // Parsed again when the shortcut has released part of the parse (the
  // first parse is let go of before).
  if (attempt.released) {
    request = null;
    request = parse(raw);
  }
  if (canonicalEnd(raw, 0, request) !== raw.length) refuse();
  closed(request, REQUEST_KEYS);
  if (request.format !== FORMAT) refuse();
  if (request.operation !== "check" && request.operation !== "run") refuse();
  const entry = text(request.entry);
  const inputs = decodeInputs(request.inputs);
  const limits = budget(request.budget);
  return { operation: request.operation, entry, sources: request.sources, inputs, limits };
}

// A shortcut for canonical requests that pass every check: the same
// parts as `readRequest`, found without walking the inputs' text a second
// time, or null whenever it cannot vouch for the request. Every exception
// counts as "cannot vouch": the exact way then meets it again, or refuses
// the request for what it is. `attempt.released` tells whether decoding
// began (and released record entries of the parse).
function readQuickly(raw, request, attempt) {
  try {
    return quickRequest(raw, request, attempt);
  } catch {
    return null;
  }
}

const HEAD_KEYS = REQUEST_KEYS.slice(0, 4);
const INPUTS_KEY = ',"inputs":';
const BUDGET_KEY = ',"budget":';

function quickRequest(raw, request, attempt) {
  closed(request, REQUEST_KEYS);
  if (request.format !== FORMAT) return null;
  if (request.operation !== "check" && request.operation !== "run") return null;
  const entry = text(request.entry);
  const limits = budget(request.budget);
  // The text up to the inputs and the text from the budget on: the budget
  // is valid, hence flat and small, so the serializer writes it directly.
  const start = headEnd(raw, request);
  const tail = BUDGET_KEY + JSON.stringify(limits) + "}";
  if (start < 0 || !raw.endsWith(tail)) return null;
  const end = raw.length - tail.length;
  if (end < start) return null;
  // Decoding releases record entries, so a text with escapes is walked first;
  // one without is measured by decoding.
  const backslash = raw.indexOf("\\", start);
  const escaped = backslash !== -1 && backslash < end;
  if (escaped && canonicalEnd(raw, start, request.inputs, 1) !== end) return null;
  takeTextLength();
  attempt.released = true;
  const inputs = decodeInputs(request.inputs);
  if (!escaped && end - start !== inputsTextLength(inputs)) return null;
  return { operation: request.operation, entry, sources: request.sources, inputs, limits };
}

// Where the inputs' text starts when the request's text up to there is
// canonical: the first four members and the inputs key; -1 otherwise.
function headEnd(raw, request) {
  let at = 0;
  for (const key of HEAD_KEYS) {
    const name = (at === 0 ? "{" : ",") + JSON.stringify(key) + ":";
    if (!raw.startsWith(name, at)) return -1;
    at = canonicalEnd(raw, at + name.length, request[key], 1);
    if (at < 0) return -1;
  }
  return raw.startsWith(INPUTS_KEY, at) ? at + INPUTS_KEY.length : -1;
}

// The text length of the decoded inputs list: its brackets and commas, each
// pair's brackets, name and comma, and the nodes' lengths summed by `decode`.
// Without a backslash in the inputs' text, that text is canonical exactly
// when its length is this one: it has no escapes, so the inputs' strings need
// none (the parser refuses raw control characters, decoding refuses unpaired
// surrogates) and the sum is their serialization's length; and since the
// inputs hold no numbers or nulls and their objects no index-like keys, any
// other text for the same value, or a text that also holds further members of
// the request, is longer (blanks, escapes or repeated keys).
function inputsTextLength(inputs) {
  let length = 2 + commas(inputs.length) + takeTextLength();
  for (const input of inputs) length += ENTRY_TEXT + input.name.length;
  return length;
}
