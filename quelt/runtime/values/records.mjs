// Record operations behind the keys, withField, withoutField and checkFields
// stages, the Record member counter, and the canonical-byte counters that
// bound array results.
//
// Exports:
//   recordKeys(value, ctx)        frozen array of the own enumerable names sorted
//                                 by UTF-16 code units (charged merge sort);
//                                 RECORD_LIMIT / RECORD_KEYS_BYTES.
//   recordFields(record, key, value, remove, ctx) -> typed Record: the field
//                                 replaced in place, appended last, or removed;
//                                 charged and bounded before the copy is made.
//   checkRecordFields(record, fields, ctx) -> frozen report Record
//                                 {valid, code, field, expected, index}; never
//                                 fails on a mismatch.
//   matchesFieldType(value, type, ctx) -> Boolean for the scalar read types.
//   fieldTests(fields)            the {key, type} list's tests prepared once
//                                 (frozen lists), else null.
//   tally                         a context that only counts steps.
//   recordWork(value)             total array items + object fields inside a
//                                 value (0 for a scalar); RECORD_LIMIT.
//   recordWorkWith(value, summary) recordWork with the value's admittedSummary
//                                 already looked up.
//   appendCanonicalBytes, concatCanonicalBytes, filterCanonicalBytes,
//   sortByCanonicalBytes (value, state, ctx)
//                                 add the value's canonical bytes to state.bytes,
//                                 failing as soon as the total exceeds the limit.

import {
  ARRAY_APPEND_LIMITS,
  ARRAY_CONCAT_LIMITS,
  FUNCTION_FILTER_LIMITS,
  RECORD_KEYS_LIMITS,
} from "quelt/compiler.mjs";
import { fail } from "./diagnostics.mjs";
import { FUNCTION_SORT_BY_LIMITS, RUNTIME_LIMITS } from "./limits.mjs";
import { sortTexts } from "./ordering.mjs";
import { jsonTextBytes, scalarCanonicalBytes, scalarJsonBytes } from "./utf8.mjs";
import { admittedSummary, ev, normalize } from "./values.mjs";

const TOO_MANY_FIELDS = "Record содержит слишком много полей.";

function isContainer(value) {
  return value !== null && typeof value === "object";
}

export function recordKeys(value, ctx) {
  const names = Object.keys(value);
  if (names.length > RECORD_KEYS_LIMITS.fields) fail("RECORD_LIMIT", TOO_MANY_FIELDS);
  // Names within the size bound are sorted with the sort's steps counted,
  // then charged with one step per name at once when the budget covers them;
  // otherwise everything is done again charged step by step.
  if (ctx.prepay !== undefined && keysBytes(names) <= RECORD_KEYS_LIMITS.resultUtf8Bytes) {
    let sorted = null;
    tally.steps = 0;
    try {
      sorted = sortTexts(names, tally);
    } catch {
      sorted = null;
    }
    if (sorted !== null && ctx.prepay(names.length + tally.steps)) {
      ctx.check();
      return Object.freeze(sorted);
    }
  }
  for (let i = 0; i < names.length; i += 1) ctx.step();
  let total = 2;
  for (let i = 0; i < names.length; i += 1) {
    ctx.check();
    const size = jsonTextBytes(names[i]);
    ctx.check();
    total += size + (i > 0 ? 1 : 0);
    if (total > RECORD_KEYS_LIMITS.resultUtf8Bytes) {
      fail("RECORD_KEYS_BYTES", "Полный массив ключей Record превышает лимит UTF-8.");
    }
  }
  const sorted = sortTexts(names, ctx);
  ctx.check();
  return Object.freeze(sorted);
}

// The canonical size of the array of `names`, as recordKeys adds it up.
function keysBytes(names) {
  let total = 2;
  for (let i = 0; i < names.length; i += 1) total += jsonTextBytes(names[i]) + (i > 0 ? 1 : 0);
  return total;
}

// ---- withField / withoutField --------------------------------------------

// The new field sequence: names and values in order (a check per name visited).
function fieldSequence(record, names, key, value, remove, exists, ctx) {
  const sequenceNames = [];
  const sequenceValues = [];
  for (const name of names) {
    ctx.check();
    if (name === key) {
      if (remove) continue;
      sequenceNames.push(name);
      sequenceValues.push(value);
    } else {
      sequenceNames.push(name);
      sequenceValues.push(record[name]);
    }
  }
  if (!remove && !exists) {
    ctx.check();
    sequenceNames.push(key);
    sequenceValues.push(value);
  }
  return { names: sequenceNames, values: sequenceValues };
}

// Members of nested containers, with the depth bound of Record data. Admitted
// data that reaches no bound adds the members its summary holds; the checks of
// the nodes below it are made as one tick.
function structureWalk(value, depth, state, ctx) {
  ctx.check();
  if (depth > RUNTIME_LIMITS.recordDepth) fail("RECORD_LIMIT", "Превышена глубина Record.");
  if (!isContainer(value)) return;
  const summary = ctx.tick !== undefined ? admittedSummary(value) : undefined;
  if (
    summary !== undefined &&
    depth + summary.height <= RUNTIME_LIMITS.recordDepth &&
    state.members + summary.members <= RUNTIME_LIMITS.recordMembers
  ) {
    state.members += summary.members;
    if (summary.members > 0) ctx.tick(summary.members);
    return;
  }
  if (Array.isArray(value)) {
    addMembers(state, value.length);
    for (let i = 0; i < value.length; i += 1) structureWalk(value[i], depth + 1, state, ctx);
  } else {
    const names = Object.keys(value);
    addMembers(state, names.length);
    for (const name of names) structureWalk(value[name], depth + 1, state, ctx);
  }
}

function addMembers(state, count) {
  state.members += count;
  if (state.members > RUNTIME_LIMITS.recordMembers) fail("RECORD_LIMIT", "Record содержит слишком много элементов.");
}

// The JSON bytes of the names and scalars inside a value. Admitted data that
// stays within the bound adds the bytes its summary holds; the checks of its
// nodes and additions are made as one tick.
function sizeWalk(value, state, ctx) {
  ctx.check();
  const summary = isContainer(value) && ctx.tick !== undefined ? admittedSummary(value) : undefined;
  if (summary !== undefined && state.bytes + summary.bytes <= RUNTIME_LIMITS.inputBytes) {
    state.bytes += summary.bytes;
    if (summary.members > 0) ctx.tick(2 * summary.members);
    return;
  }
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i += 1) sizeWalk(value[i], state, ctx);
  } else if (isContainer(value)) {
    for (const name of Object.keys(value)) {
      addRecordBytes(state, jsonTextBytes(name), ctx);
      sizeWalk(value[name], state, ctx);
    }
  } else addRecordBytes(state, scalarJsonBytes(value), ctx);
}

function addRecordBytes(state, bytes, ctx) {
  ctx.check();
  state.bytes += bytes;
  if (state.bytes > RUNTIME_LIMITS.inputBytes) fail("RECORD_LIMIT", "Превышен размер Record.");
}

export function recordFields(record, key, value, remove, ctx) {
  const names = Object.keys(record);
  const exists = Object.hasOwn(record, key);
  const fieldCount = names.length + (!remove && !exists ? 1 : remove && exists ? -1 : 0);
  if (fieldCount > RUNTIME_LIMITS.recordMembers) fail("RECORD_LIMIT", TOO_MANY_FIELDS);
  const sequence = fieldSequence(record, names, key, value, remove, exists, ctx);
  const count = sequence.names.length;
  const structure = { members: fieldCount };
  for (let i = 0; i < count; i += 1) structureWalk(sequence.values[i], 1, structure, ctx);
  ctx.step(structure.members);
  const size = { bytes: 0 };
  for (let i = 0; i < count; i += 1) {
    addRecordBytes(size, jsonTextBytes(sequence.names[i]), ctx);
    sizeWalk(sequence.values[i], size, ctx);
  }
  ctx.check();
  const built = Object.create(null);
  for (let i = 0; i < count; i += 1) built[sequence.names[i]] = sequence.values[i];
  const copy = normalize(built, "Record");
  ctx.check();
  return ev(copy, "Record");
}

// ---- checkFields -----------------------------------------------------------

export function matchesFieldType(value, type, ctx) {
  switch (type) {
    case "Int":
      return isIntField(value);
    case "Float":
      return isFloatField(value);
    case "Text":
      return isTextField(value);
    case "Record":
      return isRecordField(value);
    case "Truth":
      return isTruthField(value, ctx);
    default:
      return false;
  }
}

const isIntField = Number.isSafeInteger;

function isFloatField(value) {
  return typeof value === "number" && Number.isFinite(value);
}

function isTextField(value) {
  return typeof value === "string";
}

function isRecordField(value) {
  return isContainer(value) && !Array.isArray(value);
}

function isTruthField(value, ctx) {
  if (value === null || value === "yes" || value === "no" || value === "unknown") return true;
  if (!isContainer(value) || Array.isArray(value)) return false;
  ctx.step(2);
  const names = Object.keys(value);
  return names.length === 1 && names[0] === "kind" && value.kind === "quelt-unknown";
}

function noFieldType() {
  return false;
}

// matchesFieldType of one type, as a function of (value, ctx).
const FIELD_TESTS = new Map([
  ["Int", isIntField],
  ["Float", isFloatField],
  ["Text", isTextField],
  ["Record", isRecordField],
  ["Truth", isTruthField],
]);

// The tests of a list of {key, type} fields, prepared once for a frozen list
// of frozen entries with text keys and types (the compiler's): per field its
// key, its type, whether the type is an array type, and matchesFieldType of
// the type (of its items for an array type) as a function. Null for any other
// list, which is then read field by field as it is checked.
const preparedFields = new WeakMap();

export function fieldTests(fields) {
  let tests = preparedFields.get(fields);
  if (tests !== undefined) return tests;
  if (!Array.isArray(fields) || !Object.isFrozen(fields)) return null;
  tests = new Array(fields.length);
  for (let i = 0; i < fields.length; i += 1) {
    const field = fields[i];
    if (!isContainer(field) || !Object.isFrozen(field)) return null;
    const { key, type } = field;
    if (typeof key !== "string" || typeof type !== "string") return null;
    const array = type.endsWith("[]");
    const test = FIELD_TESTS.get(array ? type.slice(0, -2) : type);
    tests[i] = { key, type, array, test: test === undefined ? noFieldType : test };
  }
  preparedFields.set(fields, Object.freeze(tests));
  return tests;
}

function fieldReport(valid, code, field, expected, index) {
  return { valid, code, field, expected, index };
}

const PASSED = fieldReport("yes", "OK", "", "", -1);

function firstMismatch(record, fields, ctx) {
  const tests = fieldTests(fields);
  if (tests !== null) return firstPreparedMismatch(record, tests, ctx);
  for (const { key, type } of fields) {
    ctx.step();
    if (!Object.hasOwn(record, key)) return fieldReport("no", "FIELD_MISSING", key, type, -1);
    const value = record[key];
    if (type.endsWith("[]")) {
      if (!Array.isArray(value)) return fieldReport("no", "FIELD_TYPE", key, type, -1);
      const itemType = type.slice(0, -2);
      for (let i = 0; i < value.length; i += 1) {
        ctx.step();
        if (!matchesFieldType(value[i], itemType, ctx)) return fieldReport("no", "FIELD_ITEM_TYPE", key, type, i);
      }
    } else if (!matchesFieldType(value, type, ctx)) {
      return fieldReport("no", "FIELD_TYPE", key, type, -1);
    }
  }
  return PASSED;
}

// firstMismatch over prepared tests: the same steps, checks and report.
function firstPreparedMismatch(record, tests, ctx) {
  for (let f = 0; f < tests.length; f += 1) {
    const field = tests[f];
    ctx.step();
    const key = field.key;
    if (!Object.hasOwn(record, key)) return fieldReport("no", "FIELD_MISSING", key, field.type, -1);
    const value = record[key];
    const test = field.test;
    if (field.array) {
      if (!Array.isArray(value)) return fieldReport("no", "FIELD_TYPE", key, field.type, -1);
      for (let i = 0; i < value.length; i += 1) {
        ctx.step();
        if (!test(value[i], ctx)) return fieldReport("no", "FIELD_ITEM_TYPE", key, field.type, i);
      }
    } else if (!test(value, ctx)) {
      return fieldReport("no", "FIELD_TYPE", key, field.type, -1);
    }
  }
  return PASSED;
}

export function checkRecordFields(record, fields, ctx) {
  // With prepared tests, the check is made first with its steps counted, then
  // charged at once when the budget covers them; a check that throws, or one
  // the budget does not cover, is made again charged step by step.
  const tests = ctx.prepay !== undefined ? fieldTests(fields) : null;
  if (tests !== null) {
    let report = null;
    tally.steps = 0;
    try {
      report = firstPreparedMismatch(record, tests, tally);
    } catch {
      report = null;
    }
    if (report !== null && ctx.prepay(tally.steps + 5)) {
      const admitted = admittedReport(report);
      ctx.check();
      return admitted;
    }
  }
  const report = firstMismatch(record, fields, ctx);
  ctx.step(5);
  const admitted = admittedReport(report);
  ctx.check();
  return admitted;
}

// A context that only counts the steps charged to it, for checks of data
// that run no code of their own (so never re-entered). It refuses to count
// past TALLY_MAX, so that work a small budget would stop early is never done
// in full before the budget is asked: its users then go the charged way.
const TALLY_MAX = 65536;

export const tally = {
  steps: 0,
  check() {},
  step(n = 1) {
    this.steps += n;
    if (this.steps > TALLY_MAX) fail("STEP_BUDGET", "Исчерпан общий бюджет шагов.");
  },
};

// Admitted reports, by their content. A report is admitted as any Record
// (normalize), and admitting equal reports gives equal frozen Records, which
// inside a run are never told apart by identity: each distinct report is
// admitted once and handed out again. Reports on short names only; the table
// is bounded and emptied when full.
const admittedReports = new Map();
const ADMITTED_REPORTS_MAX = 256;
const REPORT_KEY_NAME_MAX = 64;

function admittedReport(report) {
  const { code, field, expected, index } = report;
  const keyed =
    typeof field === "string" && field.length <= REPORT_KEY_NAME_MAX &&
    typeof expected === "string" && expected.length <= REPORT_KEY_NAME_MAX &&
    typeof index === "number";
  if (!keyed) return normalize(report, "Record");
  // The code decides `valid`; the separator appears in no type name.
  const key = code === "OK" ? "OK" : code + "\u0000" + String(index) + "\u0000" + expected + "\u0000" + field;
  let admitted = admittedReports.get(key);
  if (admitted === undefined) {
    admitted = normalize(report, "Record");
    if (admittedReports.size >= ADMITTED_REPORTS_MAX) admittedReports.clear();
    admittedReports.set(key, admitted);
  }
  return admitted;
}

// ---- member counting -------------------------------------------------------

// A scalar costs nothing. Admitted data within the bounds counts what its
// summary holds, as countMembers would answer at the top; other containers
// are walked with one shared count.
export function recordWork(value) {
  if (value === null || typeof value !== "object") return 0;
  const summary = admittedSummary(value);
  if (summary !== undefined && summary.height <= RUNTIME_LIMITS.recordDepth && summary.members <= RUNTIME_LIMITS.recordMembers) {
    return summary.members;
  }
  const counts = { members: 0 };
  countMembers(value, 0, counts);
  return counts.members;
}

// recordWork(value) for a value whose admittedSummary is already known
// (undefined for data that was not admitted).
export function recordWorkWith(value, summary) {
  if (value === null || typeof value !== "object") return 0;
  if (summary !== undefined && summary.height <= RUNTIME_LIMITS.recordDepth && summary.members <= RUNTIME_LIMITS.recordMembers) {
    return summary.members;
  }
  const counts = { members: 0 };
  countMembers(value, 0, counts);
  return counts.members;
}

function countMembers(value, depth, counts) {
  if (!isContainer(value)) return;
  // Admitted data already counted its members; when no bound can be reached
  // below this point the walk would only add them up.
  const summary = admittedSummary(value);
  if (
    summary !== undefined &&
    depth + summary.height <= RUNTIME_LIMITS.recordDepth &&
    counts.members + summary.members <= RUNTIME_LIMITS.recordMembers
  ) {
    counts.members += summary.members;
    return;
  }
  if (depth > RUNTIME_LIMITS.recordDepth) fail("RECORD_LIMIT", "Record depth limit");
  const children = Array.isArray(value) ? value : Object.keys(value).map((name) => value[name]);
  counts.members += children.length;
  if (counts.members > RUNTIME_LIMITS.recordMembers) fail("RECORD_LIMIT", "Record member limit");
  for (const child of children) countMembers(child, depth + 1, counts);
}

// ---- canonical-byte family -------------------------------------------------

function canonicalBytes(value, state, ctx, limit, code, message) {
  const add = (bytes) => {
    ctx.check();
    state.bytes += bytes;
    if (state.bytes > limit) fail(code, message);
  };
  const visit = (item) => {
    ctx.check();
    if (Array.isArray(item)) {
      add(2);
      for (let i = 0; i < item.length; i += 1) {
        if (i > 0) add(1);
        visit(item[i]);
      }
    } else if (isContainer(item)) {
      add(2);
      const names = Object.keys(item).sort();
      for (let i = 0; i < names.length; i += 1) {
        if (i > 0) add(1);
        add(jsonTextBytes(names[i]) + 1);
        visit(item[names[i]]);
      }
    } else add(scalarCanonicalBytes(item));
  };
  visit(value);
}

export function appendCanonicalBytes(value, state, ctx) {
  canonicalBytes(value, state, ctx, ARRAY_APPEND_LIMITS.resultUtf8Bytes, "APPEND_RESULT_BYTES", "Полный результат append превышает лимит UTF-8.");
}

export function concatCanonicalBytes(value, state, ctx) {
  canonicalBytes(value, state, ctx, ARRAY_CONCAT_LIMITS.resultUtf8Bytes, "CONCAT_RESULT_BYTES", "Полный результат concat превышает лимит UTF-8.");
}

export function filterCanonicalBytes(value, state, ctx) {
  canonicalBytes(value, state, ctx, FUNCTION_FILTER_LIMITS.resultUtf8Bytes, "FILTER_RESULT_BYTES", "Полный результат filter превышает лимит UTF-8.");
}

export function sortByCanonicalBytes(value, state, ctx) {
  canonicalBytes(value, state, ctx, FUNCTION_SORT_BY_LIMITS.resultUtf8Bytes, "SORT_RESULT_BYTES", "Полный результат sortBy превышает лимит UTF-8.");
}
