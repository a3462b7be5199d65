// Reading the one request: the canonical text rule, the envelope, the tagged
// inputs and the budget, checked in that order. Needs none of the library
// units, so a refused request is answered without loading them.
import { Boundary, refuse, object, closed, text } from "./boundary.mjs";
import { decodeInput, forgetUnknowns } from "./transport.mjs";
import { readInputsText } from "./tagged-text.mjs";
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
  if (typeof raw !== "string") refuse();
  const quick = readQuickly(raw);
  if (quick !== null) return quick;
  const request = parse(raw);
  if (canonicalEnd(raw, 0, request) !== raw.length) refuse();
  closed(request, REQUEST_KEYS);
  if (request.format !== FORMAT) refuse();
  if (request.operation !== "check" && request.operation !== "run") refuse();
  const entry = text(request.entry);
  const inputs = decodeInputs(request.inputs);
  const limits = budget(request.budget);
  return { operation: request.operation, entry, sources: request.sources, inputs, limits };
}

// A shortcut for canonical requests that pass every check: the same parts as
// `readRequest`, without parsing the inputs' text into a tree. The request is
// taken in three pieces: the head up to the inputs key (the first one in the
// text), parsed alone with a closing brace; the inputs, read from their text
// (readInputsText); the budget after the last budget key. Each piece is proved
// to be the serializer's text of its value, so the whole text is the
// serializer's text of the request they make up, which parsing the whole
// would give, and the exact way would read the same parts from it. Null
// whenever the shortcut cannot vouch for the request: the exact way then
// meets the same text and answers for it.
function readQuickly(raw) {
  const inputsKey = raw.indexOf(INPUTS_KEY);
  const budgetKey = raw.lastIndexOf(BUDGET_KEY);
  if (inputsKey < 0 || budgetKey < inputsKey || !raw.endsWith("}")) return null;
  // A valid budget is flat and short: a longer text is left to the exact way
  // unparsed, and the head is parsed only after the budget.
  const budgetStart = budgetKey + BUDGET_KEY.length;
  if (raw.length - 1 - budgetStart > LONGEST_BUDGET) return null;
  const limits = parsedPiece(raw.slice(budgetStart, -1));
  if (limits === null) return null;
  const head = parsedPiece(raw.slice(0, inputsKey) + "}");
  if (head === null) return null;
  try {
    closed(head, HEAD_KEYS);
    if (head.format !== FORMAT) return null;
    if (head.operation !== "check" && head.operation !== "run") return null;
    text(head.entry);
    budget(limits);
  } catch (error) {
    if (error instanceof Boundary) return null;
    throw error;
  }
  const inputs = readInputsText(raw, inputsKey + INPUTS_KEY.length, budgetKey);
  if (inputs === null) return null;
  return { operation: head.operation, entry: head.entry, sources: head.sources, inputs, limits };
}

const HEAD_KEYS = REQUEST_KEYS.slice(0, 4);
const LONGEST_BUDGET = JSON.stringify({
  maxSteps: Number.MAX_SAFE_INTEGER,
  maxOutputBytes: Number.MAX_SAFE_INTEGER,
  deadlineMs: MAX_DEADLINE_MS,
}).length;
const INPUTS_KEY = ',"inputs":';
const BUDGET_KEY = ',"budget":';

// The value of a piece of the request text that is the serializer's text of
// it; null for any other text.
function parsedPiece(piece) {
  let value;
  try {
    value = JSON.parse(piece);
  } catch (error) {
    if (error instanceof SyntaxError) return null;
    throw error;
  }
  return canonicalEnd(piece, 0, value) === piece.length ? value : null;
}
