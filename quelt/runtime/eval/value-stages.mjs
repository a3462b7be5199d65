// The single-value pipeline stages of the evaluator: code-point slicing,
// scalar-to-text conversion, integer division, the optional-data stages, the
// record stages, the text stages, the parsers and bit operations, and the stages
// of named schemas and Results. Most verify that the compiler's static types
// and the runtime values agree and hand over to an operation of ./numeric.mjs,
// ./text.mjs, ./records.mjs, ./record-json.mjs or ./schemas.mjs.
//
// Exports, for the node-kind table (./node-kinds.mjs): the finish functions
// (node, ctx, ...child values) of the stages, `integerDivision(quotient)`
// making one, `compileOptional(node, unit, kit)` for present, orElse and
// require, and finishResultMatch(node, ctx, value, invoke), which runs the
// `ok` or `err` handler through `invoke(fn, args, ctx)` (the kernel's
// invokeFunctionSync).

import { fail } from "../values/diagnostics.mjs";
import { intBits, parseTextInt, textParseFloat } from "../values/numeric.mjs";
import { encodeRecordJson } from "../values/record-json.mjs";
import { checkRecordFields, recordFields, recordKeys, recordWork } from "../values/records.mjs";
import { admitNamed, constructResult, plainCopyWork, requireNamed, requireResult, resultCopyWork } from "../values/schemas.mjs";
import { textOperation } from "../values/text.mjs";
import { functionNamed, staticType } from "./program-info.mjs";
import { boundedText, canonical, ev, normalize, ownObject, unknownMarker } from "../values/values.mjs";

// ---- slice ------------------------------------------------------------------------

export function finishSlice(node, ctx, value, start, count) {
  ctx.check();
  if (
    staticType(ctx, node.value) !== "Text" ||
    staticType(ctx, node.start) !== "Int" ||
    staticType(ctx, node.count) !== "Int"
  ) {
    fail("VALUE_TYPE", "slice требует Text и два Int.");
  }
  const text = normalize(value.value, "Text");
  const first = normalize(start.value, "Int");
  const size = normalize(count.value, "Int");
  if (first < 0 || size < 0) fail("TEXT_SLICE_RANGE", "Начало и количество slice должны быть неотрицательными.");
  if (size === 0) return ev("", "Text");
  let position = 0;
  let point = 0;
  let from = -1;
  let end = 0;
  let remaining = size;
  while (position < text.length) {
    ctx.step();
    let width = 1;
    const unit = text.charCodeAt(position);
    if (unit >= 0xd800 && unit <= 0xdbff && position + 1 < text.length) {
      ctx.check();
      const next = text.charCodeAt(position + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        ctx.step();
        width = 2;
      }
    }
    if (point >= first) {
      if (from < 0) from = position;
      end = position + width;
      remaining -= 1;
    }
    position += width;
    point += 1;
    if (from >= 0 && remaining === 0) break;
  }
  ctx.check();
  return ev(from < 0 ? "" : text.slice(from, end), "Text");
}

// ---- toText, quotient, remainder ------------------------------------------------------

export function finishToText(node, ctx, value) {
  ctx.check();
  const type = staticType(ctx, node.value);
  if (type !== "Int" && type !== "Float" && type !== "Truth") fail("VALUE_TYPE", "toText требует Int, Float или Truth.");
  const scalar = normalize(value.value, type);
  const text = type === "Truth" ? (unknownMarker(scalar) ? "unknown" : scalar) : canonical(scalar);
  return ev(boundedText(text), "Text");
}

// Exact on safe integers: the remainder is exact, and so is the division of
// the exact multiple that remains.
export function integerDivision(quotient) {
  return (node, ctx, left, right) => {
    ctx.check();
    if (left.type !== "Int" || right.type !== "Int") fail("VALUE_TYPE", "Целочисленное деление требует Int.");
    return ev(intDivision(quotient, normalize(left.value, "Int"), normalize(right.value, "Int")), "Int");
  };
}

// The division of two admitted Ints (safe integers, never -0).
export function intDivision(quotient, dividend, divisor) {
  if (divisor === 0) fail("INT_DIV_ZERO", "Делитель Int не может быть нулём.");
  const remainder = dividend % divisor;
  const result = quotient ? (dividend - remainder) / divisor : remainder;
  return result === 0 ? 0 : result;
}

// ---- present, orElse, require -------------------------------------------------------------

export function compileOptional(node, unit, kit) {
  const kind = node.kind;
  const value = kit.compiled(node.value, unit);
  const fallback = kind === "orElse" ? kit.compiled(node.fallback, unit) : null;
  // What is decided once the receiver is known (after a step of its own);
  // `null` means "evaluate the fallback".
  const decide = (ctx, item) => {
    const absent = unknownMarker(item.value);
    if (kind === "present") return ev(absent ? "no" : "yes", "Truth");
    if (!absent) return ev(item.value, staticType(ctx, node));
    if (kind === "require") fail("OPTIONAL_ABSENT", "Отсутствует обязательное значение DATA.");
    return null;
  };
  const runAsync = value.runAsync !== null || (fallback !== null && fallback.runAsync !== null)
    ? async (env, ctx) => {
        ctx.step();
        const item = await kit.runEither(value, env, ctx);
        ctx.step();
        const decided = decide(ctx, item);
        if (decided !== null) return decided;
        return ev((await kit.runEither(fallback, env, ctx)).value, staticType(ctx, node));
      }
    : null;
  if (fallback === null && value.steps >= 0) {
    // present and require evaluate their receiver once: two steps of their own.
    const decideAfter = (runValue, charge) => (env, ctx) => {
      if (charge) ctx.step();
      const item = runValue(env, ctx);
      if (charge) ctx.step();
      return decide(ctx, item);
    };
    return kit.staticNode(decideAfter(value.run, true), decideAfter(value.fast, false), value.steps + 2, runAsync);
  }
  const runValue = value.run;
  const run = (env, ctx) => {
    ctx.step();
    const item = runValue(env, ctx);
    ctx.step();
    const decided = decide(ctx, item);
    if (decided !== null) return decided;
    return ev(fallback.run(env, ctx).value, staticType(ctx, node));
  };
  return kit.dynamicNode(run, runAsync);
}

// ---- record stages ------------------------------------------------------------------------

const FIELD_VALUE_TYPE = /^(Int|Float|Text|Truth|Record)(\[\])?\??$/;
const FIELD_OPERATION = "Операция поля требует Record, Text и исходные данные поля.";

function fieldValueTypeAllowed(type) {
  return type === "Unknown" || type === "EmptyArray" || FIELD_VALUE_TYPE.test(type);
}

export function finishWithField(node, ctx, record, key, value) {
  ctx.check();
  if (
    staticType(ctx, node.record) !== "Record" ||
    staticType(ctx, node.key) !== "Text" ||
    !ownObject(record.value) ||
    typeof key.value !== "string" ||
    !fieldValueTypeAllowed(staticType(ctx, node.value))
  ) {
    fail("VALUE_TYPE", FIELD_OPERATION);
  }
  return recordFields(record.value, key.value, value.value, false, ctx);
}

export function finishWithoutField(node, ctx, record, key) {
  ctx.check();
  if (
    staticType(ctx, node.record) !== "Record" ||
    staticType(ctx, node.key) !== "Text" ||
    !ownObject(record.value) ||
    typeof key.value !== "string"
  ) {
    fail("VALUE_TYPE", FIELD_OPERATION);
  }
  return recordFields(record.value, key.value, undefined, true, ctx);
}

export function finishKeys(node, ctx, value) {
  ctx.check();
  if (staticType(ctx, node.value) !== "Record" || !ownObject(value.value)) fail("VALUE_TYPE", "keys требует известный Record.");
  return ev(recordKeys(value.value, ctx), "Text[]");
}

export function finishCheckFields(node, ctx, record) {
  ctx.check();
  return ev(checkRecordFields(record.value, node.fields, ctx), "Record");
}

export function finishToJson(node, ctx, record) {
  ctx.check();
  return ev(encodeRecordJson(record.value, ctx), "Text");
}

// ---- text stages, parsers, bits ----------------------------------------------------------------

function isTextOperation(op) {
  return op === "contains" || op === "startsWith" || op === "endsWith" || op === "split" || op === "join";
}

export function finishTextOp(node, ctx, value, argument) {
  ctx.check();
  const op = node.op;
  const receiverType = op === "join" ? "Text[]" : "Text";
  if (
    !isTextOperation(op) ||
    staticType(ctx, node.value) !== receiverType ||
    staticType(ctx, node.argument) !== "Text" ||
    typeof argument.value !== "string" ||
    (op === "join" ? !Array.isArray(value.value) : typeof value.value !== "string")
  ) {
    fail("VALUE_TYPE", "Text-операция требует известные типизированные данные.");
  }
  return textOperation(op, value.value, argument.value, ctx);
}

export function finishParseInt(node, ctx, value) {
  return ev(parseTextInt(value.value, ctx), "Int");
}

export function finishParseFloat(node, ctx, value) {
  return textParseFloat(value, ctx);
}

export function finishIntBits(node, ctx, receiver, argument) {
  return intBits(node.op, receiver, argument, ctx);
}

// ---- schemas and Results -------------------------------------------------------------------------

export function finishAsSchema(node, ctx, record) {
  return admitNamed(record, node.schema, ctx);
}

export function finishSchemaField(node, ctx, value) {
  const schema = requireNamed(value, node.schema, ctx);
  // prepaid: this step, and the step of a scalar field's (no) members, at once
  const prepaid = ctx.prepay !== undefined && ctx.prepay(1);
  if (!prepaid) ctx.step();
  const entry = schema.fields.get(node.field);
  if (entry === undefined) fail("VALUE_TYPE", "Неизвестное внутреннее поле исходной схемы.");
  const data = value.value;
  const key = entry.key;
  if (!Object.hasOwn(data, key)) fail("VALUE_TYPE", "Отсутствует проверенное внутреннее поле схемы.");
  const field = data[key];
  if (field !== null && typeof field === "object") ctx.step(recordWork(field));
  else if (!prepaid) ctx.step(0);
  const type = entry.type;
  const selected = normalize(field, type);
  ctx.check();
  return { value: selected, type };
}

export function finishToRecord(node, ctx, value) {
  requireNamed(value, node.schema, ctx);
  ctx.check();
  return ev(value.value, "Record");
}

export function finishResultValue(node, ctx, value) {
  return constructResult(value, node.name, node.tag, ctx);
}

function matchResult(item, expression, ctx, invoke) {
  ctx.check();
  const name = staticType(ctx, expression.value);
  const { descriptor, evidence } = requireResult(item, name, ctx);
  const ok = evidence.tag === "ok";
  const payload = evidence.payload;
  const payloadType = ok ? descriptor.definition.successType : "Text";
  if (ok && !descriptor.plainSuccess) {
    ctx.step();
    ctx.step(resultCopyWork(payload, payloadType, ctx));
  } else if (ctx.prepay === undefined || !ctx.prepay(1)) {
    // (prepaid: this step, and the check and no step of the copy work, at once)
    ctx.step();
    ctx.step(plainCopyWork(ctx));
  }
  const handlerName = ok ? expression.ok : expression.err;
  const handler = functionNamed(ctx, handlerName);
  if (handler === undefined) fail("UNKNOWN_FUNCTION", "Неизвестная функция " + handlerName + ".");
  const result = invoke(handler, [{ value: payload, type: payloadType }], ctx);
  ctx.check();
  return result;
}

export function finishResultMatch(node, ctx, value, invoke) {
  return matchResult(value, node, ctx, invoke);
}
