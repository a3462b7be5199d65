// The built-in functions a call node falls back to when no declared function
// or interface has the name: the Record readers, hasField, len, take, sum and
// the numeric array filters and maps. The compiler keeps its own list of these
// names and their types; this is the runtime's copy of the implementations.
//
// Exports:
//   builtinFor(name) -> (name, args, ctx) -> typed value; an unknown name
//                       answers a built-in that fails UNKNOWN_FUNCTION.
// Every built-in answers unknown when an argument is unknown, before it
// examines anything else.

import { RECORD_READ_TYPES } from "quelt/compiler.mjs";
import { fail } from "../values/diagnostics.mjs";
import { compare, numeric } from "../values/numeric.mjs";
import { RUNTIME_LIMITS } from "../values/limits.mjs";
import { recordWork } from "../values/records.mjs";
import { encodesAsAscii } from "../values/utf8.mjs";
import { UNKNOWN, base, ev, frozenDense, knownDense, normalize } from "../values/values.mjs";

const isSafeInteger = Number.isSafeInteger;
const TEXT_BYTES = RUNTIME_LIMITS.textBytes;

// The Record readers and the type each one admits its field at.
const READ_TYPES = RECORD_READ_TYPES;

const KEEP_OPERATORS = { keepGt: ">", keepGe: ">=", keepLt: "<", keepLe: "<=", keepEq: "==", keepNe: "!=" };
const MAP_OPERATORS = { mapAdd: "+", mapSub: "-", mapMul: "*" };

// The unknown test comes before anything else a built-in examines; the usual
// two arguments are tested without a loop.
function guarded(body) {
  return (name, args, ctx) => {
    if (args.length === 2) {
      if (args[0].value === UNKNOWN || args[1].value === UNKNOWN) return ev(UNKNOWN, "Unknown");
    } else for (let i = 0; i < args.length; i += 1) if (args[i].value === UNKNOWN) return ev(UNKNOWN, "Unknown");
    return body(name, args, ctx);
  };
}

export function builtinFor(name) {
  if (Object.hasOwn(READ_TYPES, name)) return fieldReader(READ_TYPES[name]);
  if (Object.hasOwn(KEEP_OPERATORS, name)) return guarded(keep);
  if (Object.hasOwn(MAP_OPERATORS, name)) return guarded(mapNumbers);
  switch (name) {
    case "hasField":
      return guardedHasField;
    case "len":
      return guarded(len);
    case "take":
      return guarded(take);
    case "sum":
      return guarded(sum);
    default:
      return guarded(unknownFunction);
  }
}

function unknownFunction(name) {
  return fail("UNKNOWN_FUNCTION", "Неизвестная функция " + name + ".");
}

// The built-ins read their arguments by index: destructuring an argument list
// would go through the array iterator on every call.
//
// hasField with the guard of `guarded` written in: a callback may take it for
// every item.
function guardedHasField(name, args) {
  if (args.length === 2) {
    if (args[0].value === UNKNOWN || args[1].value === UNKNOWN) return ev(UNKNOWN, "Unknown");
  } else for (let i = 0; i < args.length; i += 1) if (args[i].value === UNKNOWN) return ev(UNKNOWN, "Unknown");
  return { value: Object.hasOwn(args[0].value, args[1].value) ? "yes" : "no", type: "Truth" };
}

// A Record reader admitting its field at `type`: the guard of `guarded` and
// the read in one closure, since every item of a callback stage may take it.
function fieldReader(type) {
  return (name, args, ctx) => {
    if (args.length === 2) {
      if (args[0].value === UNKNOWN || args[1].value === UNKNOWN) return ev(UNKNOWN, "Unknown");
    } else for (let i = 0; i < args.length; i += 1) if (args[i].value === UNKNOWN) return ev(UNKNOWN, "Unknown");
    const record = args[0].value;
    const key = args[1].value;
    if (!Object.hasOwn(record, key)) fail("RECORD_FIELD", "Missing Record field " + key + ".");
    const field = record[key];
    // A scalar field's step charges nothing: inside a prepaid block (which a
    // failure replays charged node by node) it is left out.
    if (field !== null && typeof field === "object") ctx.step(recordWork(field));
    else if (ctx.blocks === undefined || ctx.blocks === 0) ctx.step(0);
    // normalize's first cases for a safe integer read as Int and a text within
    // the text limit read as Text, written out
    if (type === "Int" && isSafeInteger(field)) return { value: field === 0 ? 0 : field, type };
    if (type === "Text" && typeof field === "string" && field.length * 3 <= TEXT_BYTES) return { value: field, type };
    return { value: normalize(field, type), type };
  };
}

// Code points: code units less one per surrogate pair (a lead unit followed
// by a trail unit); an unpaired surrogate counts one. Long texts are searched
// for pairs by a pattern (unless they are plain ASCII, as one encoding pass
// shows), short ones scanned.
let surrogatePairs = null;

function codePoints(text) {
  if (text.length > 32) {
    if (encodesAsAscii(text)) return text.length;
    if (surrogatePairs === null) surrogatePairs = /[\ud800-\udbff][\udc00-\udfff]/g;
    const pairs = text.match(surrogatePairs);
    return pairs === null ? text.length : text.length - pairs.length;
  }
  let count = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
    count += 1;
  }
  return count;
}

function len(name, args) {
  const first = args[0];
  const value = first.value;
  if (typeof value === "string") return ev(codePoints(value), "Int");
  if (Array.isArray(value)) return ev(value.length, "Int");
  return fail("VALUE_TYPE", "len требует Text или массив.");
}

function take(name, args, ctx) {
  const first = args[0];
  const second = args[1];
  const count = second.value;
  if (!Number.isSafeInteger(count) || count < 0) fail("TAKE_COUNT", "take требует неотрицательный Int.");
  const items = first.value;
  const kept = Math.min(items.length, count);
  ctx.step(kept);
  // The first items of an array known to be dense are dense as well.
  const taken = items.slice(0, kept);
  return ev(knownDense(items) ? frozenDense(taken) : Object.freeze(taken), first.type);
}

// The item type of a numeric array argument ("Int" for the empty literal).
function numericItemType(first) {
  const type = base(first.type);
  const itemType = type === "EmptyArray" ? "Int" : type.endsWith("[]") ? type.slice(0, -2) : type;
  if ((itemType !== "Int" && itemType !== "Float") || !Array.isArray(first.value)) {
    fail("VALUE_TYPE", "Числовая операция требует числовой массив.");
  }
  return itemType;
}

function sum(name, args, ctx) {
  const first = args[0];
  const itemType = numericItemType(first);
  const items = first.value;
  let total = ev(0, itemType);
  for (let i = 0; i < items.length; i += 1) {
    ctx.step();
    total = numeric("+", total, ev(items[i], itemType));
  }
  return total;
}

function keep(name, args, ctx) {
  const first = args[0];
  const second = args[1];
  const itemType = numericItemType(first);
  const operator = KEEP_OPERATORS[name];
  const items = first.value;
  const kept = [];
  for (let i = 0; i < items.length; i += 1) {
    ctx.step();
    if (compare(operator, ev(items[i], itemType), second).value === "yes") kept.push(items[i]);
  }
  return ev(frozenDense(kept), first.type);
}

function mapNumbers(name, args, ctx) {
  const first = args[0];
  const second = args[1];
  const itemType = numericItemType(first);
  const operator = MAP_OPERATORS[name];
  const items = first.value;
  const mapped = new Array(items.length);
  for (let i = 0; i < items.length; i += 1) {
    ctx.step();
    mapped[i] = numeric(operator, ev(items[i], itemType), second).value;
  }
  const type = itemType === "Float" || base(second.type) === "Float" ? "Float[]" : "Int[]";
  return ev(frozenDense(mapped), type);
}

