// The array pipeline stages of the evaluator: the callback stages sortBy,
// filter and each, and the structural stages at, append and concat (fold and
// repeat, which thread a state, are in ./state-stages.mjs). Each bounds its work before doing it: item counts first, exact
// canonical-byte sizes of the whole result incrementally, and a step for every
// item, comparison and Record member.
//
// Exports, for the node-kind table (./node-kinds.mjs):
//   finishSortBy, finishFilter, finishEach (node, ctx, array, callbackLoop)
//   atPrepare (ctx, first, node), atFinish
//   callback(ctx, name), elementType(array, fn, emptyParam) (for state-stages)
//   finishAppend, finishConcat (node, ctx, left, right)
// callbackLoop(fn, ctx, count, loop) (the kernel's) runs loop(invoke,
// intLoop), which calls invoke(args, ctx) once per item, `count` times
// unless it fails; invoke charges the item's step and calls `fn`. intLoop
// (the generated whole loop of an Int function, calls.mjs) is for fold and
// repeat only; these stages ignore it. The loop may be run a second time
// after a failure (a replayed block), so it keeps its state to itself.
// Callbacks are pure functions in the language, so they are invoked
// synchronously on both evaluation paths. A callback's invocation reads its
// argument list only while binding the parameters, so a loop hands it the same
// list each time with new items.

import {
  ARRAY_APPEND_LIMITS,
  ARRAY_AT_LIMITS,
  ARRAY_CONCAT_LIMITS,
  FUNCTION_EACH_LIMITS,
  FUNCTION_FILTER_LIMITS,
} from "quelt/compiler.mjs";
import { fail } from "../values/diagnostics.mjs";
import { functionNamed, staticType } from "./program-info.mjs";
import { CLOCK_STEPS, FUNCTION_SORT_BY_LIMITS, RUNTIME_LIMITS } from "../values/limits.mjs";
import { compareTexts, mergeSort, sortIndicesByNumbers } from "../values/ordering.mjs";
import {
  appendCanonicalBytes,
  concatCanonicalBytes,
  filterCanonicalBytes,
  recordWork,
  recordWorkWith,
  sortByCanonicalBytes,
} from "../values/records.mjs";
import { noteTextUnits } from "../values/text.mjs";
import { jsonTextBytes, scalarCanonicalBytes } from "../values/utf8.mjs";
import { UNKNOWN, admittedSummary, base, canonicalSize, dense, ev, frozenDense, knownDense, normalize } from "../values/values.mjs";

function isPlainArrayType(type) {
  return type === "Int[]" || type === "Float[]" || type === "Text[]" || type === "Truth[]" || type === "Record[]";
}

const TYPED_ARRAY = "Ожидается проверенный типизированный массив.";

function unknownFunction(name) {
  return fail("UNKNOWN_FUNCTION", "Неизвестная функция " + name + ".");
}

export function callback(ctx, name) {
  const fn = functionNamed(ctx, name);
  return fn === undefined ? unknownFunction(name) : fn;
}

// Item i must be an own, enumerable data field.
function ownItem(array, index) {
  const descriptor = Object.getOwnPropertyDescriptor(array, index);
  if (descriptor === undefined || descriptor.enumerable !== true || !Object.hasOwn(descriptor, "value")) {
    fail("ARRAY_SCHEMA", "Ожидается собственный плотный элемент.");
  }
  return descriptor.value;
}

// Frozen arrays whose items were all found to be own, enumerable data fields;
// being frozen, they stay so.
const ownItemArrays = new WeakSet();

// Every item of `array` read in index order, as `ownItem` reads them; a frozen
// array is examined once.
function copyOwnItems(array, target, offset) {
  if (ownItemArrays.has(array) || knownDense(array)) {
    for (let i = 0; i < array.length; i += 1) target[offset + i] = array[i];
    return;
  }
  for (let i = 0; i < array.length; i += 1) target[offset + i] = ownItem(array, i);
  if (Object.isFrozen(array)) ownItemArrays.add(array);
}

// `summaries`, when given, holds admittedSummary of each item (see summariesOf).
// Admitted data within the bounds counts the members its summary holds, as
// recordWork answers for it.
function recordWorkOf(items, itemType, ctx, summaries = null) {
  if (itemType !== "Record") return;
  if (summaries === null) {
    for (let i = 0; i < items.length; i += 1) {
      ctx.check();
      ctx.step(recordWork(items[i]));
    }
    return;
  }
  const maxDepth = RUNTIME_LIMITS.recordDepth;
  const maxMembers = RUNTIME_LIMITS.recordMembers;
  // All admitted within the bounds: the members of all, charged at once when
  // the budget covers them, and a tick for the checks.
  const members = knownMembers(summaries);
  if (members >= 0 && items.length > 0 && ctx.tick !== undefined && ctx.prepay !== undefined && ctx.prepay(members)) {
    ctx.tick(items.length);
    return;
  }
  for (let i = 0; i < items.length; i += 1) {
    ctx.check();
    const summary = summaries[i];
    const known = summary !== undefined && summary.height <= maxDepth && summary.members <= maxMembers;
    ctx.step(known ? summary.members : recordWorkWith(items[i], summary));
  }
}

// The members of all items when every summary is known and within the
// bounds, as recordWork counts them; else -1.
function knownMembers(summaries) {
  const maxDepth = RUNTIME_LIMITS.recordDepth;
  const maxMembers = RUNTIME_LIMITS.recordMembers;
  let total = 0;
  for (let i = 0; i < summaries.length; i += 1) {
    const summary = summaries[i];
    if (summary === undefined || summary.height > maxDepth || summary.members > maxMembers) return -1;
    total += summary.members;
  }
  return total;
}

// The canonical size of an array of the items whose summaries are all known
// (commas and brackets included); -1 when one is not.
function knownCanonicalSize(summaries) {
  let total = summaries.length > 1 ? summaries.length + 1 : 2;
  for (let i = 0; i < summaries.length; i += 1) {
    const summary = summaries[i];
    if (summary === undefined) return -1;
    total += summary.canonicalBytes;
  }
  return total;
}

// The admission summary of every item of a Record array, looked up once for
// the Record work, the result size check and the result building of a stage.
// Summaries belong to frozen copies and are never replaced, so the answers
// stay valid while the stage runs. Null for other item types.
function summariesOf(items, itemType) {
  if (itemType !== "Record") return null;
  const summaries = new Array(items.length);
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i];
    summaries[i] = item !== null && typeof item === "object" ? admittedSummary(item) : undefined;
  }
  return summaries;
}

// The exact canonical size of the finished array, bounded by `limit`; the
// family member adds each item and fails as soon as the total is too large.
// A scalar item is added here exactly as the member would add it (its entry
// check, then one checked addition), without the member's set-up.
// The total is kept in `bytes` and handed to the member in `state`.
function checkResultSize(items, limit, addItem, code, message, ctx, summaries = null) {
  // Admitted items whose total fits: every item takes the summary's way, two
  // checks each and no failure; the checks are made as one tick.
  if (summaries !== null && ctx.tick !== undefined && items.length > 0) {
    const size = knownCanonicalSize(summaries);
    if (size >= 0 && size <= limit) {
      ctx.tick(2 * items.length);
      return;
    }
  }
  const state = { bytes: 2 };
  let bytes = 2;
  for (let i = 0; i < items.length; i += 1) {
    ctx.check();
    if (i > 0) {
      bytes += 1;
      if (bytes > limit) fail(code, message);
    }
    const item = items[i];
    if (item !== null && typeof item === "object") {
      // Admitted data knows its canonical size; when it fits, the member's
      // walk would end with the same total and no failure.
      const summary = summaries !== null ? summaries[i] : admittedSummary(item);
      if (summary !== undefined && bytes + summary.canonicalBytes <= limit) {
        ctx.check();
        bytes += summary.canonicalBytes;
      } else {
        state.bytes = bytes;
        addItem(item, state, ctx);
        bytes = state.bytes;
      }
    } else {
      ctx.check();
      ctx.check();
      bytes += scalarCanonicalBytes(item);
      if (bytes > limit) fail(code, message);
    }
  }
}

function buildResult(items, itemType, ctx) {
  const result = new Array(items.length);
  for (let i = 0; i < items.length; i += 1) {
    ctx.check();
    result[i] = normalize(items[i], itemType);
  }
  return frozenDense(result);
}

// buildResult for the sortBy and filter results, whose items are taken from
// the receiver in the order `order` gives (identity when null). A Record that
// jsonCopy made is handed on itself rather than copied afresh: it is frozen at
// every level, admitting it again cannot fail, and inside a run values are
// never compared by identity. Every way out of the run re-admits the items
// first: a derive value goes through the driver's typedTransition, a function
// result through its binding, a Result payload and a Record literal through
// normalize, and reading an item out (at) copies it.
function buildSelection(items, order, itemType, ctx, summaries = null) {
  const count = order === null ? items.length : order.length;
  const result = new Array(count);
  // All admitted Records: each handed on, the checks made as one tick.
  if (summaries !== null && count > 0 && ctx.tick !== undefined && itemType === "Record" && allAdmittedRecords(items, summaries)) {
    ctx.tick(count);
    if (order === null) for (let i = 0; i < count; i += 1) result[i] = items[i];
    else for (let i = 0; i < count; i += 1) result[i] = items[order[i]];
    return frozenDense(result);
  }
  for (let i = 0; i < count; i += 1) {
    ctx.check();
    const index = order === null ? i : order[i];
    const item = items[index];
    const admitted = itemType === "Record" && (summaries !== null ? summaries[index] !== undefined && !Array.isArray(item) : isAdmittedRecord(item));
    result[i] = admitted ? item : normalize(item, itemType);
  }
  return frozenDense(result);
}

function allAdmittedRecords(items, summaries) {
  for (let i = 0; i < items.length; i += 1) if (summaries[i] === undefined || Array.isArray(items[i])) return false;
  return true;
}

function isAdmittedRecord(value) {
  return admittedSummary(value) !== undefined && !Array.isArray(value);
}

// The static array type of a sortBy / filter receiver, checked against the
// node's own type and the runtime value.
function typedReceiver(node, ctx, array) {
  const type = staticType(ctx, node.array);
  if (!isPlainArrayType(type) || staticType(ctx, node) !== type || !Array.isArray(array.value)) {
    fail("ARRAY_SCHEMA", TYPED_ARRAY);
  }
  return type;
}

// ---- sortBy --------------------------------------------------------------------

function sortIndicesByTexts(keys, ctx) {
  const indices = new Array(keys.length);
  for (let i = 0; i < keys.length; i += 1) indices[i] = i;
  return mergeSort(indices, (a, b, context) => compareTexts(keys[a], keys[b], context), ctx);
}

// scalarCanonicalBytes of a key: a number other than 0 is written as
// String(number), which is what scalarCanonicalBytes counts for it; the
// length of a 32-bit integer's decimal digits is found without writing it.
function keyCanonicalBytes(key) {
  if (typeof key !== "number" || key === 0) return scalarCanonicalBytes(key);
  if ((key | 0) !== key) return String(key).length;
  const size = key < 0 ? -key : key;
  const digits = size < 10 ? 1 : size < 100 ? 2 : size < 1000 ? 3 : size < 10000 ? 4 : size < 100000 ? 5
    : size < 1000000 ? 6 : size < 10000000 ? 7 : size < 100000000 ? 8 : size < 1000000000 ? 9 : 10;
  return key < 0 ? digits + 1 : digits;
}

// Whether a callback loop's checks may be counted and made as ticks of the
// clock (every CLOCK_STEPS and when the loop ends) rather than one by one:
// inside a prepaid block, whose failure replays it charged node by node.
function batchedChecks(ctx) {
  return ctx.blocks !== undefined && ctx.blocks !== 0 && ctx.tick !== undefined;
}

export function finishSortBy(node, ctx, array, callbackLoop) {
  ctx.check();
  const type = typedReceiver(node, ctx, array);
  const itemType = type.slice(0, -2);
  const items = array.value;
  const count = items.length;
  if (count > FUNCTION_SORT_BY_LIMITS.items) fail("SORT_ITEMS", "Массив sortBy содержит слишком много элементов.");
  const fn = functionNamed(ctx, node.name);
  if (fn === undefined) fail("UNKNOWN_FUNCTION", "sortBy требует статическую исходную функцию.");
  const keyType = fn.returnType;
  if (keyType !== "Int" && keyType !== "Float" && keyType !== "Text") {
    fail("VALUE_TYPE", "Ключ sortBy требует Int, Float или Text.");
  }
  const keys = callbackLoop(fn, ctx, count, (invoke) => {
    const args = [null];
    const keys = new Array(count);
    const batched = batchedChecks(ctx);
    let pending = 0;
    let keyBytes = 2;
    for (let i = 0; i < count; i += 1) {
      args[0] = { value: items[i], type: itemType };
      const key = invoke(args, ctx).value;
      if (batched) pending += 1;
      else ctx.check();
      keyBytes += (i > 0 ? 1 : 0) + keyCanonicalBytes(key);
      if (!batched) ctx.check();
      else if (++pending >= CLOCK_STEPS) {
        ctx.tick(pending);
        pending = 0;
      }
      if (keyBytes > FUNCTION_SORT_BY_LIMITS.keysUtf8Bytes) {
        fail("SORT_KEYS_BYTES", "Полный префикс ключей sortBy превышает лимит UTF-8.");
      }
      keys[i] = key;
    }
    if (pending > 0) ctx.tick(pending);
    return keys;
  });
  ctx.step(count);
  const summaries = summariesOf(items, itemType);
  recordWorkOf(items, itemType, ctx, summaries);
  checkResultSize(
    items,
    FUNCTION_SORT_BY_LIMITS.resultUtf8Bytes,
    sortByCanonicalBytes,
    "SORT_RESULT_BYTES",
    "Полный результат sortBy превышает лимит UTF-8.",
    ctx,
    summaries,
  );
  ctx.check();
  const order = keyType === "Text" ? sortIndicesByTexts(keys, ctx) : sortIndicesByNumbers(keys, ctx);
  ctx.check();
  const result = buildSelection(items, order, itemType, ctx, summaries);
  ctx.check();
  return ev(result, type);
}

// ---- filter ---------------------------------------------------------------------

export function finishFilter(node, ctx, array, callbackLoop) {
  ctx.check();
  const type = typedReceiver(node, ctx, array);
  const itemType = type.slice(0, -2);
  const items = array.value;
  if (items.length > FUNCTION_FILTER_LIMITS.items) fail("FILTER_ITEMS", "Массив filter содержит слишком много элементов.");
  const kept = callbackLoop(callback(ctx, node.name), ctx, items.length, (invoke) => {
    const args = [null];
    const kept = [];
    const batched = batchedChecks(ctx);
    let pending = 0;
    for (let i = 0; i < items.length; i += 1) {
      args[0] = { value: items[i], type: itemType };
      const verdict = invoke(args, ctx).value;
      if (!batched) ctx.check();
      else if (++pending === CLOCK_STEPS) {
        ctx.tick(pending);
        pending = 0;
      }
      if (verdict === UNKNOWN) fail("FILTER_PREDICATE_UNKNOWN", "Предикат filter вернул unknown.");
      if (verdict === "yes") kept.push(items[i]);
      else if (verdict !== "no") fail("VALUE_TYPE", "Предикат filter требует Truth.");
    }
    if (pending > 0) ctx.tick(pending);
    return kept;
  });
  ctx.step(kept.length);
  const summaries = summariesOf(kept, itemType);
  recordWorkOf(kept, itemType, ctx, summaries);
  checkResultSize(
    kept,
    FUNCTION_FILTER_LIMITS.resultUtf8Bytes,
    filterCanonicalBytes,
    "FILTER_RESULT_BYTES",
    "Полный результат filter превышает лимит UTF-8.",
    ctx,
    summaries,
  );
  ctx.check();
  const result = buildSelection(kept, null, itemType, ctx, summaries);
  ctx.check();
  return ev(result, type);
}

// ---- each -----------------------------------------------------------

// The item type handed to a callback: the parameter's type for the empty array
// literal, otherwise the array's own element type.
export function elementType(array, fn, emptyParam) {
  if (array.type === "EmptyArray") return fn.params[emptyParam].type;
  return base(array.type).slice(0, -2);
}

export function finishEach(node, ctx, array, callbackLoop) {
  const items = dense(array.value, FUNCTION_EACH_LIMITS.items);
  const fn = callback(ctx, node.name);
  const itemType = elementType(array, fn, 0);
  const limit = FUNCTION_EACH_LIMITS.resultUtf8Bytes;
  let textUnits = -1;
  const results = callbackLoop(fn, ctx, items.length, (invoke) => {
    // One argument record for every call: a call reads its value when it
    // binds it, and each reads the result's value at once.
    const argument = { value: null, type: itemType };
    const args = [argument];
    const results = [];
    // The result's canonical size, tested against the limit after every item.
    // A Text's canonical form is at most 6 bytes per code unit (\u escapes)
    // and 2 for the quotes, so texts are counted by that bound while the
    // bounded total stays within the limit (the exact one then does too);
    // once it does not, the results so far are measured and every later one
    // is measured exactly, so the limit is found at the same item.
    let bytes = 2;
    let exact = false;
    let units = 0;
    let texts = true;
    for (let i = 0; i < items.length; i += 1) {
      argument.value = items[i];
      const value = invoke(args, ctx).value;
      results[i] = value;
      const comma = i > 0 ? 1 : 0;
      if (typeof value === "string") {
        units += value.length;
        bytes += comma + (exact ? jsonTextBytes(value) : 6 * value.length + 2);
      } else {
        texts = false;
        bytes += comma + (typeof value === "number" ? keyCanonicalBytes(value) : canonicalSize(value));
      }
      if (bytes > limit && !exact) {
        exact = true;
        bytes = eachCanonicalBytes(results);
      }
      if (bytes > limit) fail("EACH_RESULT_BYTES", "Полный результат each превышает лимит UTF-8.");
    }
    textUnits = texts ? units : -1;
    return results;
  });
  const result = frozenDense(results);
  if (textUnits >= 0) noteTextUnits(result, textUnits);
  return ev(result, staticType(ctx, node));
}

function eachCanonicalBytes(results) {
  let bytes = 2;
  for (let i = 0; i < results.length; i += 1) {
    const value = results[i];
    bytes += (i > 0 ? 1 : 0) + (typeof value === "number" ? keyCanonicalBytes(value) : canonicalSize(value));
  }
  return bytes;
}

// ---- at ------------------------------------------------------------------------------

export function atPrepare(ctx, array) {
  if (!Array.isArray(array.value) || array.value.length > ARRAY_AT_LIMITS.items) {
    fail("ARRAY_SCHEMA", "Ожидается проверенный массив.");
  }
}

export function atFinish(ctx, array, prepared, index, node) {
  const position = normalize(index.value, "Int");
  const items = array.value;
  if (position < 0 || position >= items.length) fail("ARRAY_INDEX", "Индекс выходит за границы массива.");
  ctx.step();
  const item = ownItem(items, position);
  const type = staticType(ctx, node);
  if (type === "Record") ctx.step(recordWork(item));
  return ev(normalize(item, type), type);
}

// ---- append, concat ---------------------------------------------------------------------

export function finishAppend(node, ctx, array, item) {
  const type = staticType(ctx, node);
  const itemType = type.slice(0, -2);
  const items = array.value;
  if (!Array.isArray(items) || items.length > ARRAY_APPEND_LIMITS.items || array.type !== type) {
    fail("ARRAY_SCHEMA", TYPED_ARRAY);
  }
  const count = items.length + 1;
  if (count > ARRAY_APPEND_LIMITS.items) fail("APPEND_ITEMS", "Результат append содержит слишком много элементов.");
  ctx.step(count);
  const combined = new Array(count);
  copyOwnItems(items, combined, 0);
  combined[items.length] = item.value;
  recordWorkOf(combined, itemType, ctx);
  checkResultSize(
    combined,
    ARRAY_APPEND_LIMITS.resultUtf8Bytes,
    appendCanonicalBytes,
    "APPEND_RESULT_BYTES",
    "Полный результат append превышает лимит UTF-8.",
    ctx,
  );
  ctx.check();
  return ev(buildResult(combined, itemType, ctx), type);
}

function compatibleRight(rightType, type) {
  return rightType === type || rightType === "EmptyArray" || (rightType === "Int[]" && type === "Float[]");
}

export function finishConcat(node, ctx, left, right) {
  ctx.check();
  const type = staticType(ctx, node);
  const itemType = type.slice(0, -2);
  const leftItems = left.value;
  const rightItems = right.value;
  if (
    !isPlainArrayType(type) ||
    staticType(ctx, node.left) !== type ||
    !compatibleRight(staticType(ctx, node.right), type) ||
    !Array.isArray(leftItems) ||
    !Array.isArray(rightItems) ||
    leftItems.length > ARRAY_CONCAT_LIMITS.items ||
    rightItems.length > ARRAY_CONCAT_LIMITS.items
  ) {
    fail("ARRAY_SCHEMA", "Ожидаются проверенные совместимые типизированные массивы.");
  }
  const count = leftItems.length + rightItems.length;
  if (count > ARRAY_CONCAT_LIMITS.items) fail("CONCAT_ITEMS", "Результат concat содержит слишком много элементов.");
  ctx.step(count);
  const combined = new Array(count);
  copyOwnItems(leftItems, combined, 0);
  copyOwnItems(rightItems, combined, leftItems.length);
  recordWorkOf(combined, itemType, ctx);
  checkResultSize(
    combined,
    ARRAY_CONCAT_LIMITS.resultUtf8Bytes,
    concatCanonicalBytes,
    "CONCAT_RESULT_BYTES",
    "Полный результат concat превышает лимит UTF-8.",
    ctx,
  );
  ctx.check();
  const result = buildResult(combined, itemType, ctx);
  ctx.check();
  return ev(result, type);
}
