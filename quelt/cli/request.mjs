// The canonical request text for quelt-native, and the plain-JSON inputs that
// go into it.
import { readFile } from "./host.mjs";
import { nodeFromPlain } from "./plain.mjs";
import { usageError } from "./status.mjs";

export const FORMAT = "quelt-native-project-json-v1";

// The request exactly as the executable wants it: keys in their order, the
// engine's own serialization, no line feed at the end.
export function requestText({ operation, entry, sources, inputs = [], budget = {} }) {
  return JSON.stringify({ format: FORMAT, operation, entry, sources, inputs, budget });
}

function parseJSON(text, what) {
  try {
    return JSON.parse(text);
  } catch (error) {
    return usageError(`${what}: not JSON (${error.message})`);
  }
}

// The plain inputs of `--inputs FILE.json` (a JSON object) and of each
// `--input NAME=JSON` (later ones win), as a Map from name to plain value.
export function collectInputs(inputsFile, inputArgs = []) {
  const plain = new Map();
  if (inputsFile !== undefined) {
    const value = parseJSON(readFile(inputsFile), inputsFile);
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      usageError(`${inputsFile}: expected a JSON object of inputs by name, e.g. {"name": "Ada"}`);
    }
    for (const name of Object.keys(value)) plain.set(name, value[name]);
  }
  for (const arg of inputArgs) {
    const equals = arg.indexOf("=");
    if (equals <= 0) usageError(`--input ${arg}: expected NAME=JSON, e.g. --input count=3 or --input 'name="Ada"'`);
    const name = arg.slice(0, equals);
    const text = arg.slice(equals + 1);
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      usageError(`--input ${name}: ${JSON.stringify(text)} is not JSON (a text needs quotes: --input '${name}="${text}"')`);
    }
    plain.set(name, value);
  }
  return plain;
}

// The request's [name, node] pairs for the plain inputs, typed by the
// Program's declared inputs, in declaration order.
export function typedInputs(program, plain) {
  const declared = new Map(program.inputs.map((input) => [input.name, input.type]));
  for (const name of plain.keys()) {
    if (!declared.has(name)) {
      const names = [...declared.keys()];
      usageError(
        `input ${name}: the program declares no such input` +
          (names.length > 0 ? ` (its inputs: ${names.join(", ")})` : " (it has no inputs)"),
      );
    }
  }
  const pairs = [];
  for (const { name, type } of program.inputs) {
    if (plain.has(name)) pairs.push([name, nodeFromPlain(plain.get(name), type, name)]);
  }
  return pairs;
}

// The `--budget` JSON object, checked as the executable checks it.
export function parseBudget(text) {
  if (text === undefined) return {};
  const value = parseJSON(text, "--budget");
  if (!budgetAccepted(value)) {
    usageError(
      "--budget: expected an object with some of maxSteps, maxOutputBytes, deadlineMs, in that order, " +
        "each a whole number of at least 1 (deadlineMs at most 86400000)",
    );
  }
  return value;
}

const BUDGET_KEYS = ["maxSteps", "maxOutputBytes", "deadlineMs"];
const MAX_DEADLINE_MS = 86400000;

// The executable's rule: a subsequence of the known keys in their order,
// each a safe integer of at least 1, the deadline at most one day.
function budgetAccepted(value) {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  const expected = BUDGET_KEYS.filter((key) => Object.hasOwn(value, key));
  if (keys.length !== expected.length || keys.some((key, index) => key !== expected[index])) return false;
  return keys.every((key) => {
    const limit = value[key];
    return Number.isSafeInteger(limit) && limit >= 1 && (key !== "deadlineMs" || limit <= MAX_DEADLINE_MS);
  });
}
