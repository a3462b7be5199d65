// The script half of quelt-fuzz-direct: one long-lived engine with the
// embedded compiler, project and runtime units, fed one fuzz input per call
// of globalThis.__queltFuzzOne(mode, seed, text), which resolves to
// {fault, signature}: fault null or the description of a fault; signature a
// short text naming the kind of outcome (diagnostic code, Program version,
// runtime code), which the target turns into extra coverage so that the
// fuzzer keeps inputs that reach new outcomes of the scripts.
//
// Modes (the first byte of the fuzz input, modulo 3):
//   0  the source through compileModule and getSourceTokens (checkBoth)
//   1  the text as a project: "@@ path" lines start files, the first file is
//      the entry (text before the first such line is main.quelt); checked
//      by checkProject, and a one-file project against compileModule
//   2  the source compiled and, when it compiles, executed with inputs made
//      from its declarations and the seed; execute must resolve to a
//      receipt that isRunReceipt accepts or reject with a RuntimeDiagnostic.
//      For odd seeds the run goes twice through one runtime cache (random
//      policy and bounds): the second run, served from the cache where its
//      keys match, must end like the first, with the same outputs.
//
// Slowness is not judged here (the sanitizers make every call several times
// slower); the fuzzer's own -timeout catches hangs.
import { compileModule } from "quelt/compiler.mjs";
import { createRuntimeCache, execute, isRunReceipt, RuntimeDiagnostic, UNKNOWN } from "quelt/runtime.mjs";
import { checkBothOutcome } from "./fuzz-lib.mjs";
import { checkProjectOutcome, checkSingleFileProject, sha256Hex } from "./project-fuzz-lib.mjs";

const SLOW = / took \d+ ms$|^took \d+ ms$/;

function judged(fault) {
  return fault === null || SLOW.test(fault) ? null : fault;
}

function describe(error) {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return `non-error thrown: ${String(error)}`;
}

// ------------------------------------------------------------ projects

export function splitProject(text) {
  const files = [];
  let path = "main.quelt";
  let lines = [];
  for (const line of text.split("\n")) {
    if (line.startsWith("@@ ")) {
      if (files.length > 0 || lines.length > 0) files.push([path, lines.join("\n")]);
      path = line.slice(3);
      lines = [];
    } else {
      lines.push(line);
    }
  }
  files.push([path, lines.join("\n")]);
  return files;
}

// The outcome of a compile: the diagnostic's code, or the Program's version
// and a bucket of its size.
function compileSignature(error, program) {
  if (program !== null && program !== undefined) {
    return `p${program.version}:${Math.min(program.derives.length, 4)}:${Math.min(program.functions.length, 4)}`;
  }
  return `e:${error?.code ?? error?.name ?? "?"}`;
}

async function projectMode(text) {
  const files = splitProject(text);
  const sources = {};
  for (const [path, source] of files) sources[path] = { source, sha256: await sha256Hex(source) };
  const outcome = await checkProjectOutcome(files[0][0], { sources });
  const signature = `1:${Math.min(files.length, 4)}:${compileSignature(outcome.error, outcome.program)}`;
  const fault = judged(outcome.fault);
  if (fault !== null) return { fault: `compileProject: ${fault}`, signature };
  if (files.length === 1) {
    const single = await checkSingleFileProject(files[0][1]);
    if (single !== null) return { fault: `one-file project: ${single}`, signature };
  }
  return { fault: null, signature };
}

// ------------------------------------------------------------ execution

function createRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

const INTS = [0, 1, -1, 2, 7, 100, -100, 4096, 2147483647, -2147483648, 9007199254740991, -9007199254740991];
const FLOATS = [0, -0, 0.5, 1.5, -2.25, 1e21, 1e-7, 1.7976931348623157e308, 5e-324, 3];
const TEXTS = ["", "a", "yes", "12", "-3", "1.5e3", "a,b,c", "{\"a\":1}", "é", "\u{1F642}", " x ", "quelt-unknown"];
const LONG_LENGTHS = [4095, 4096, 4097];
const LONG_TEXTS = [() => "x".repeat(65536), () => "x".repeat(65537), () => "é".repeat(32768), () => "\u{1F642}".repeat(16385)];
const KEYS = ["a", "b", "w", "h", "kind", "item", "quantity", "__proto__", ""];

function recordValue(random, depth) {
  const record = {};
  for (let n = random.int(4); n > 0; n -= 1) {
    const key = random.pick(KEYS);
    Object.defineProperty(record, key, { value: plainValue(random, depth + 1), enumerable: true, writable: true, configurable: true });
  }
  return record;
}

function plainValue(random, depth) {
  switch (random.int(depth > 2 ? 4 : 6)) {
    case 0: return random.pick(INTS);
    case 1: return random.pick(FLOATS);
    case 2: return random.pick(TEXTS);
    case 3: return random.int(2) === 0 ? null : random.int(2) === 0;
    case 4: return Array.from({ length: random.int(4) }, () => plainValue(random, depth + 1));
    default: return recordValue(random, depth);
  }
}

// A value for a declared type text, mostly of that type.
function valueFor(type, random, depth = 0) {
  if (random.int(25) === 0) return plainValue(random, depth);
  if (type.endsWith("?")) {
    const roll = random.int(5);
    if (roll === 0) return null;
    if (roll === 1) return UNKNOWN;
    return valueFor(type.slice(0, -1), random, depth);
  }
  if (type.endsWith("[]")) {
    const element = type.slice(0, -2);
    // Now and then an array at the runtime's length bound (4096).
    const length = depth === 0 && random.int(40) === 0 ? random.pick(LONG_LENGTHS) : random.int(depth > 1 ? 3 : 6);
    return Array.from({ length }, () => valueFor(element, random, depth + 1));
  }
  switch (type) {
    case "Int": return random.pick(INTS);
    case "Float": return random.pick(FLOATS);
    // Now and then a text at the runtime's UTF-8 bound (65536 bytes).
    case "Text": return random.int(40) === 0 ? random.pick(LONG_TEXTS)() : random.pick(TEXTS);
    case "Truth": return random.pick(["yes", "no", UNKNOWN]);
    default: return recordValue(random, depth);
  }
}

function receiptFault(receipt, program) {
  if (!isRunReceipt(receipt, program)) return "execute resolved with something isRunReceipt refuses";
  return null;
}

function rejectionFault(error) {
  if (!(error instanceof RuntimeDiagnostic)) return `execute rejected with ${describe(error)}`;
  if (error.name !== "RuntimeDiagnostic" || typeof error.code !== "string" || !/^[A-Z][A-Z0-9_]*$/.test(error.code)) {
    return `execute rejected with a malformed RuntimeDiagnostic (${error.name}, ${String(error.code)})`;
  }
  return null;
}

function compileMode(text) {
  const outcome = checkBothOutcome(text);
  return { fault: judged(outcome.fault), signature: `0:${compileSignature(outcome.error, outcome.program)}`, program: outcome.program };
}

// One run: {receipt} or {error}, with the fault of either (null when sound).
async function runOnce(program, inputs, options) {
  try {
    const receipt = await execute(program, inputs, options);
    return { receipt, fault: receiptFault(receipt, program), code: "ok" };
  } catch (error) {
    return { error, fault: rejectionFault(error), code: String(error?.code ?? error?.name) };
  }
}

// The outputs as text: unknown and -0 spelled out, the rest as JSON.
function outputsText(receipt) {
  return JSON.stringify(receipt.outputs, (key, value) => {
    if (value === UNKNOWN) return "<unknown>";
    if (Object.is(value, -0)) return "<-0>";
    return value;
  });
}

function randomCache(random) {
  if (random.int(3) === 0) return createRuntimeCache();
  return createRuntimeCache({
    policy: random.pick(["fifo", "lru", "cost-aware"]),
    maxBytes: random.pick([0, 64, 4096, 4194304]),
    maxEntries: random.pick([0, 1, 2, 16, 4096]),
  });
}

// A run that ends on the clock may end differently the second time.
const TIMED = new Set(["DEADLINE", "CANCELLED"]);

async function executeMode(seed, text) {
  const compiled = compileMode(text);
  const program = compiled.program;
  if (compiled.fault !== null || program === null) return compiled;
  const random = createRandom(seed);
  const inputs = {};
  for (const input of program.inputs) {
    if (input.defaultValue !== undefined && random.int(3) === 0) continue;
    inputs[input.name] = valueFor(String(input.type), random);
  }
  const budget = random.int(4) === 0 ? { maxSteps: 1 + random.int(200) } : { maxSteps: 20000 };
  if (random.int(8) === 0) budget.maxOutputBytes = 1 + random.int(2000);
  // The receipt (metrics included) counts against maxOutputBytes, so cached
  // runs are compared only without that bound.
  if ((seed & 1) === 0 || budget.maxOutputBytes !== undefined) {
    const run = await runOnce(program, inputs, { budget });
    return { fault: run.fault, signature: `2:${run.code}:${program.version}` };
  }
  const cache = randomCache(random);
  const first = await runOnce(program, inputs, { budget, cache });
  const second = await runOnce(program, inputs, { budget, cache });
  const signature = `2c:${first.code}:${second.code}:${program.version}`;
  const fault = first.fault ?? second.fault;
  if (fault !== null) return { fault, signature };
  if (TIMED.has(first.code) || TIMED.has(second.code)) return { fault: null, signature };
  if (first.code !== second.code) {
    return { fault: `the same run through one cache ended ${first.code}, then ${second.code}`, signature };
  }
  if (first.receipt !== undefined && outputsText(first.receipt) !== outputsText(second.receipt)) {
    return { fault: `the same run through one cache gave ${outputsText(first.receipt)}, then ${outputsText(second.receipt)}`, signature };
  }
  return { fault: null, signature };
}

// ------------------------------------------------------------ entry

globalThis.__queltFuzzOne = async (mode, seed, text) => {
  try {
    switch (mode) {
      case 0: {
        const { fault, signature } = compileMode(text);
        return { fault, signature };
      }
      case 1: return await projectMode(text);
      default: {
        const { fault, signature } = await executeMode(seed, text);
        return { fault, signature };
      }
    }
  } catch (error) {
    return { fault: `the driver itself threw ${describe(error)}`, signature: "" };
  }
};
