// Text operations behind the join, split, contains, startsWith and endsWith
// stages, with exact, incremental UTF-8 size accounting.
//
// Exports:
//   textOperation(op, value, argument, ctx) -> typed value
//     "join": value is an array of texts, argument the separator -> Text;
//     "split": -> frozen Text[] (at most 4096 parts, at most 1048576 canonical
//              bytes); an empty separator fails TEXT_SPLIT_SEPARATOR;
//     "contains", "startsWith", otherwise "endsWith": -> Truth.
//   textJoinBytes(values, separator, ctx)  fails TEXT_JOIN_BYTES as soon as the
//     UTF-8 size of the joined text would exceed 65536 (pairs formed across an
//     item/separator boundary count 4 bytes, as in the joined text).
//   noteTextUnits(array, units)  records that the frozen `array` holds only
//     texts, `units` code units in all (each's results), so that join takes
//     them without a scan.
//   utf8Length(text)  re-exported from ./utf8.mjs.
// Searches (contains, split) take time linear in the text and the pattern.

import { TEXT_OP_LIMITS } from "quelt/compiler.mjs";
import { fail } from "./diagnostics.mjs";
import { CLOCK_STEPS } from "./limits.mjs";
import { jsonTextBytes, utf8Length } from "./utf8.mjs";
import { ev } from "./values.mjs";

export { utf8Length };

function joinTooLarge() {
  fail("TEXT_JOIN_BYTES", "Полный результат join превышает лимит UTF-8.");
}

// The size is summed piece by piece (items and separators, each sized at
// once): a high surrogate ending the text so far and a low one starting the
// next piece form a pair, 4 bytes instead of 3 + 3. Every piece adds at least
// one byte, so the running total passes the limit exactly when the whole does.
export function textJoinBytes(values, separator, ctx) {
  const limit = TEXT_OP_LIMITS.joinResultUtf8Bytes;
  let total = 0;
  let last = -1;
  const add = (piece) => {
    ctx.check();
    if (piece.length === 0) return;
    total += utf8Length(piece);
    const first = piece.charCodeAt(0);
    if (last >= 0xd800 && last <= 0xdbff && first >= 0xdc00 && first <= 0xdfff) total -= 2;
    if (total > limit) joinTooLarge();
    last = piece.charCodeAt(piece.length - 1);
  };
  for (let i = 0; i < values.length; i += 1) {
    if (i > 0) add(separator);
    add(values[i]);
  }
}

const knownTextUnits = new WeakMap();

export function noteTextUnits(array, units) {
  knownTextUnits.set(array, units);
}

// Fails VALUE_TYPE unless every item is a text; gives the total of their
// lengths in code units.
function textUnits(values) {
  const known = knownTextUnits.get(values);
  if (known !== undefined) return known;
  let units = 0;
  for (let i = 0; i < values.length; i += 1) {
    const value = values[i];
    if (typeof value !== "string") fail("VALUE_TYPE", "Text-операция требует известные типизированные данные.");
    units += value.length;
  }
  return units;
}

// One step per item. Charged CLOCK_STEPS at a time while the budget covers
// them; otherwise item by item, so STEP_BUDGET is met at the same item.
function chargeItems(count, ctx) {
  let left = count;
  while (left > 0) {
    const chunk = left < CLOCK_STEPS ? left : CLOCK_STEPS;
    if (ctx.prepay === undefined || !ctx.prepay(chunk)) break;
    left -= chunk;
  }
  for (; left > 0; left -= 1) ctx.step();
}

// The joined text's UTF-8 size is the sum textJoinBytes makes piece by piece
// (a pair formed across a boundary is one character of the joined text). It
// is at least its length in code units and at most three times that, so
// most joins are decided by `units` alone; the others are joined (at most
// `limit` units) and measured once. The checks textJoinBytes makes, one per
// piece, are counted toward the clock as one tick.
function joinedWithinLimit(values, separator, units, ctx) {
  if (ctx.tick === undefined) {
    textJoinBytes(values, separator, ctx);
    return null;
  }
  const limit = TEXT_OP_LIMITS.joinResultUtf8Bytes;
  const pieces = values.length > 0 ? 2 * values.length - 1 : 0;
  if (pieces > 0) ctx.tick(pieces);
  if (units > limit) joinTooLarge();
  if (units * 3 <= limit) return null;
  const joined = values.join(separator);
  if (utf8Length(joined) > limit) joinTooLarge();
  return joined;
}

function join(values, separator, ctx) {
  let units = textUnits(values);
  chargeItems(values.length, ctx);
  if (values.length > 0) units += (values.length - 1) * separator.length;
  ctx.step(units);
  const measured = joinedWithinLimit(values, separator, units, ctx);
  ctx.check();
  const joined = measured ?? values.join(separator);
  ctx.check();
  return ev(joined, "Text");
}

function split(value, separator, ctx) {
  const parts = splitText(value, separator, TEXT_OP_LIMITS.splitItems + 1);
  ctx.check();
  if (parts.length > TEXT_OP_LIMITS.splitItems) fail("TEXT_SPLIT_ITEMS", "split содержит слишком много частей.");
  for (let i = 0; i < parts.length; i += 1) ctx.step();
  let total = 2;
  for (let i = 0; i < parts.length; i += 1) {
    ctx.check();
    total += jsonTextBytes(parts[i]) + (i > 0 ? 1 : 0);
    ctx.check();
    if (total > TEXT_OP_LIMITS.splitResultUtf8Bytes) fail("TEXT_SPLIT_BYTES", "Полный массив split превышает лимит UTF-8.");
  }
  ctx.check();
  return ev(Object.freeze(parts), "Text[]");
}

export function textOperation(op, value, argument, ctx) {
  if (op === "join") return join(value, argument, ctx);
  if (op === "split" && argument.length === 0) fail("TEXT_SPLIT_SEPARATOR", "split требует непустой разделитель.");
  ctx.step(value.length + argument.length);
  if (op === "split") return split(value, argument, ctx);
  const found = op === "contains" ? indexOfText(value, argument, 0, null) >= 0 : op === "startsWith" ? value.startsWith(argument) : value.endsWith(argument);
  ctx.check();
  return ev(found ? "yes" : "no", "Truth");
}

// ---- text search in linear time ---------------------------------------------

// The engine's own search compares the whole pattern at every position where
// its first unit occurs: time up to the product of the two lengths, though
// far faster per unit than a search written here. Searches whose product is
// at most ENGINE_SEARCH_WORK are left to it; longer ones are made with a
// prefix table (Knuth-Morris-Pratt), in time linear in the text and the
// pattern.
const ENGINE_SEARCH_WORK = 4194304;

// value.indexOf(pattern, from) for a non-empty pattern; `table` is
// prefixTable(pattern) or null.
function indexOfText(value, pattern, from, table) {
  const length = pattern.length;
  if (value.length * length <= ENGINE_SEARCH_WORK) return value.indexOf(pattern, from);
  if (value.length - from < length) return -1;
  const border = table ?? prefixTable(pattern);
  let matched = 0;
  for (let i = from; i < value.length; i += 1) {
    const unit = value.charCodeAt(i);
    while (matched > 0 && pattern.charCodeAt(matched) !== unit) matched = border[matched - 1];
    if (pattern.charCodeAt(matched) === unit) matched += 1;
    if (matched === length) return i - length + 1;
  }
  return -1;
}

// border[k]: the length of the longest proper prefix of pattern[0..k] that is
// also its suffix.
function prefixTable(pattern) {
  const border = new Int32Array(pattern.length);
  let length = 0;
  for (let i = 1; i < pattern.length; i += 1) {
    const unit = pattern.charCodeAt(i);
    while (length > 0 && pattern.charCodeAt(length) !== unit) length = border[length - 1];
    if (pattern.charCodeAt(length) === unit) length += 1;
    border[i] = length;
  }
  return border;
}

// value.split(separator, limit) for a non-empty separator: the parts between
// its leftmost non-overlapping occurrences, at most `limit` of them.
function splitText(value, separator, limit) {
  if (value.length * separator.length <= ENGINE_SEARCH_WORK) return value.split(separator, limit);
  const table = prefixTable(separator);
  const parts = [];
  let start = 0;
  while (parts.length < limit) {
    const at = indexOfText(value, separator, start, table);
    if (at < 0) {
      parts.push(value.slice(start));
      break;
    }
    parts.push(value.slice(start, at));
    start = at + separator.length;
  }
  return parts;
}
