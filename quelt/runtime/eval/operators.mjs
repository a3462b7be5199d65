// The operator nodes: literal, ref, array and record literals, unary and
// binary operators, and choose. Each compiler takes (node, unit, kit), kit
// being the kernel's helpers (./kernel.mjs).

import { TEXT_CONCAT_LIMITS } from "quelt/compiler.mjs";
import { fail } from "../values/diagnostics.mjs";
import { compare, intOperation, numeric, truthValue } from "../values/numeric.mjs";
import { recordWork } from "../values/records.mjs";
import { typedTransition } from "../values/schemas.mjs";
import { utf8Length } from "../values/utf8.mjs";
import { UNKNOWN, base, ev, normalize } from "../values/values.mjs";
import { isNamedType, staticType } from "./program-info.mjs";


// ---- literal, ref -----------------------------------------------------------------

export function compileLiteral(node, unit, kit) {
  const { value, type } = node;
  let typed;
  if (type === "Unknown") {
    typed = null;
  } else {
    // Literals are re-admitted on every evaluation; admitting a scalar is a pure
    // function of it, so a literal that is admitted once is admitted every time.
    let admitted;
    try {
      admitted = normalize(value, type);
    } catch {
      return kit.sequence(node, null, [], () => ev(normalize(value, type), type));
    }
    typed = Object.freeze({ value: admitted, type });
  }
  const answer = typed === null ? () => ({ value: UNKNOWN, type: "Unknown" }) : () => typed;
  const plain = (env, ctx) => {
    ctx.step();
    return answer();
  };
  const result = kit.staticNode(plain, answer, 1, null);
  result.constant = typed;
  return result;
}

function missingReference(name) {
  return fail("MISSING_REFERENCE", "Нет значения " + name + ".");
}

export function compileRef(node, unit, kit) {
  const name = node.name;
  const scope = unit !== null ? unit.scope : null;
  if (scope !== null) {
    // A function body: parameters and locals live in slots.
    const slot = scope.has(name) ? scope.get(name) : -1;
    const read = (env) => {
      const item = slot >= 0 ? env[slot] : undefined;
      return item !== undefined ? item : missingReference(name);
    };
    const result = kit.staticNode((env, ctx) => {
      ctx.step();
      return read(env);
    }, read, 1, null);
    result.slot = slot;
    return result;
  }
  const read = (env) => {
    const item = env instanceof Map ? env.get(name) : Object.hasOwn(env, name) ? env[name] : undefined;
    return item !== undefined ? item : missingReference(name);
  };
  return kit.staticNode((env, ctx) => {
    ctx.step();
    return read(env);
  }, read, 1, null);
}

// ---- array, record ------------------------------------------------------------------

function arrayType(items) {
  const seen = [];
  for (const item of items) {
    const type = base(item.type);
    if (!seen.includes(type)) seen.push(type);
  }
  if (seen.length === 0) return "EmptyArray";
  if (seen.length === 1) return seen[0] + "[]";
  return seen.every((type) => type === "Int" || type === "Float") ? "Float[]" : "Truth[]";
}

function finishArray(node, ctx, ...items) {
  const values = new Array(items.length);
  for (let i = 0; i < items.length; i += 1) values[i] = items[i].value;
  return ev(Object.freeze(values), arrayType(items));
}

function finishRecord(node, ctx, ...items) {
  const fields = node.fields;
  const object = Object.create(null);
  for (let i = 0; i < fields.length; i += 1) object[fields[i].key] = items[i].value;
  ctx.step(recordWork(object));
  return ev(normalize(object, "Record"), "Record");
}

export function compileArray(node, unit, kit) {
  return kit.sequence(node, unit, node.items, finishArray);
}

export function compileRecord(node, unit, kit) {
  return kit.sequence(node, unit, node.fields.map((field) => field.expression), finishRecord);
}

// ---- unary, binary ---------------------------------------------------------------------

const INT_ZERO = Object.freeze(ev(0, "Int"));

function finishUnary(node, ctx, item) {
  const operator = node.operator;
  if (operator === "not") {
    const truth = truthValue(item.value);
    return ev(truth === UNKNOWN ? UNKNOWN : truth === "yes" ? "no" : "yes", "Truth");
  }
  if (item.value === UNKNOWN) return ev(UNKNOWN, "Unknown");
  if (operator === "-") {
    if (base(item.type) === "Float") return ev(-item.value, item.type);
    return numeric("-", INT_ZERO, item);
  }
  return fail("OPERATOR", "Неизвестная унарная операция.");
}

export function compileUnary(node, unit, kit) {
  return kit.sequence(node, unit, [node.value], finishUnary);
}

function textConcat(node, ctx, a, b) {
  if (node.operator !== "+") fail("OPERATOR", "Конкатенация Text требует +.");
  if (a.value === UNKNOWN || b.value === UNKNOWN) return ev(UNKNOWN, staticType(ctx, node));
  if (typeof a.value !== "string" || typeof b.value !== "string") fail("VALUE_TYPE", "Конкатенация требует Text.");
  ctx.step(a.value.length + b.value.length);
  const joined = a.value + b.value;
  // Every code unit takes at most three UTF-8 bytes, so short results need no count.
  const limit = TEXT_CONCAT_LIMITS.resultUtf8Bytes;
  if (joined.length * 3 > limit && (joined.length > limit || utf8Length(joined) > limit)) {
    fail("TEXT_CONCAT_BYTES", "Полный результат конкатенации превышает лимит UTF-8.");
  }
  return ev(joined, staticType(ctx, node));
}

function logic(operator, a, b) {
  const x = truthValue(a.value);
  const y = truthValue(b.value);
  if (operator === "and") {
    if (x === "no" || y === "no") return ev("no", "Truth");
    return ev(x === UNKNOWN || y === UNKNOWN ? UNKNOWN : "yes", "Truth");
  }
  if (x === "yes" || y === "yes") return ev("yes", "Truth");
  return ev(x === UNKNOWN || y === UNKNOWN ? UNKNOWN : "no", "Truth");
}

function binaryFinish(node) {
  if (node.textConcat === true) return textConcat;
  const operator = node.operator;
  switch (operator) {
    case "and":
    case "or":
      return (node, ctx, a, b) => logic(operator, a, b);
    case "==":
    case "!=":
    case ">":
    case ">=":
    case "<":
    case "<=":
      return (node, ctx, a, b) => compare(operator, a, b);
    case "+":
    case "-":
    case "*":
    case "/":
      return (node, ctx, a, b) => numeric(operator, a, b);
    default:
      return () => fail("OPERATOR", "Неизвестная бинарная операция.");
  }
}

export function compileBinary(node, unit, kit) {
  const general = kit.sequence(node, unit, [node.left, node.right], binaryFinish(node));
  const operator = node.operator;
  if (general.fast === null || node.textConcat === true || (operator !== "+" && operator !== "-" && operator !== "*")) {
    return general;
  }
  const left = kit.compiled(node.left, unit);
  const right = kit.compiled(node.right, unit);
  const result = kit.staticNode(general.plain, intArithmetic(operator, left, right, true), general.steps, general.runAsync);
  result.fastRaw = intArithmetic(operator, left, right, false);
  return result;
}

// Int arithmetic on two known Ints is the hot path of arithmetic chains. An
// arithmetic node's `fastRaw`, which an arithmetic parent runs instead of
// `fast`, answers an Int result as a bare number, standing for the typed value
// {value, type: "Int"}; results passed from one arithmetic node to the next
// are then never boxed. Anything but two Ints goes to `numeric`, which the
// node-by-node path always takes.
//
// The result is exact whenever the exact result is safe; beyond that the
// double is at least 2^53 in magnitude, so the range test decides overflow
// exactly (a 32-bit integer result needs no test). The bound is written as a
// literal: the engine reads a module constant through a checked reference.
function intArithmetic(operator, left, right, box) {
  const code = operator === "+" ? 0 : operator === "-" ? 1 : 2;
  const runLeft = left.fastRaw ?? left.fast;
  const runRight = right.fastRaw ?? right.fast;
  // Parameters, locals and literals are read in place.
  const leftSlot = left.slot ?? -1;
  const rightSlot = right.slot ?? -1;
  const leftConstant = left.constant ?? undefined;
  const rightConstant = right.constant ?? undefined;
  return (env, ctx) => {
    let a = leftSlot >= 0 ? env[leftSlot] : leftConstant;
    if (a === undefined) a = runLeft(env, ctx);
    let b = rightSlot >= 0 ? env[rightSlot] : rightConstant;
    if (b === undefined) b = runRight(env, ctx);
    const x = typeof a === "number" ? a : a.type === "Int" && typeof a.value === "number" ? a.value : undefined;
    const y = typeof b === "number" ? b : b.type === "Int" && typeof b.value === "number" ? b.value : undefined;
    if (x === undefined || y === undefined) return numeric(operator, boxed(a), boxed(b));
    const exact = code === 0 ? x + y : code === 1 ? x - y : x * y;
    if ((exact | 0) !== exact && (exact > 9007199254740991 || exact < -9007199254740991)) intOperation(operator, x, y);
    const value = exact === 0 ? 0 : exact;
    return box ? { value, type: "Int" } : value;
  };
}

function boxed(item) {
  return typeof item === "number" ? { value: item, type: "Int" } : item;
}

// ---- choose -----------------------------------------------------------------------------

function branchIndex(condition) {
  const truth = truthValue(condition.value);
  return truth === UNKNOWN ? 3 : truth === "yes" ? 1 : 2;
}

function chooseResult(node, ctx, selected) {
  const type = staticType(ctx, node);
  if (isNamedType(ctx.program, type)) return typedTransition(selected, type, ctx);
  return ev(selected.value, type);
}

export function compileChoose(node, unit, kit) {
  const args = node.args.map((arg) => kit.compiled(arg, unit));
  if (args.length !== 4) {
    // The compiler issues choose with exactly four arguments.
    return kit.sequence(node, unit, node.args, () => fail("FUNCTION_ARGUMENTS", "Неверное число параметров функции."));
  }
  const runs = args.map((arg) => arg.run);
  const run = (env, ctx) => {
    ctx.step();
    const selected = runs[branchIndex(runs[0](env, ctx))](env, ctx);
    return chooseResult(node, ctx, selected);
  };
  const runAsync = args.some((arg) => arg.runAsync !== null)
    ? async (env, ctx) => {
        ctx.step();
        const condition = await kit.runEither(args[0], env, ctx);
        const selected = await kit.runEither(args[branchIndex(condition)], env, ctx);
        return chooseResult(node, ctx, selected);
      }
    : null;
  return kit.dynamicNode(run, runAsync);
}
