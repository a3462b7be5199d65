// Generated code for hot function bodies: a declared function whose locals and
// body are scalar work (Int and Float arithmetic, comparisons, Truth logic,
// Text concatenation, toText, quotient and remainder, choose, calls) is
// written once as JavaScript source and made one function by the Function
// constructor, instead of a closure per node. Values stay unboxed in it: Int
// and Float as numbers, Text as strings, Truth as "yes", "no" or UNKNOWN.
//
// Exports:
//   generateFunction(fn, unit, parts) -> entry points (below), or null when a
//     node is outside that subset or the engine has no Function constructor.
//     parts: {steps (-1 when a choose makes them depend on the values), every,
//     weight, callSite(node) -> (values, ctx) => typed value, or null}.
//     A body with a choose has only `call` (the others null), which charges
//     its node steps itself, at its end, as they add up along its branches.
//   generatedSource(fn) -> the source written for `fn`, or undefined.
//
// Entry points, each with the call's node steps paid (but see choose above):
//   fast(args, ctx)       typed arguments in, typed result out;
//   fastTick(args, ctx)   the same, ticking the clock every `every` calls for
//                         `weight` steps (a prepaid callback loop's invocation);
//   call(args, ctx)       the same with the call's ctx.check() after binding;
//   intLoop(state, items, count, ctx)  two Int parameters and an Int result
//                         only: `count` calls threading the state, the second
//                         argument items[i], or i when items is null (fold and
//                         repeat in one loop); else null.
//
// The code is exact on the success path only: anything unusual (an Int past
// the safe range, a division by zero, a Text past its limit, a value of an
// unexpected shape) throws, and the block around it (./blocks.mjs) replays the
// invocation node by node, which gives the exact failure, code and steps. The
// charges and checks nodes make in place (a concatenation's units, the checks
// of toText and the divisions) are made in place here too.
//
// No text of the program reaches the source: values are named p0, l0, t0...,
// literal values come from the constant table tables.k, call sites from
// tables.s, and operators and type names from the generator's own tables.
//
// Kept short on purpose: every byte of the runtime is read at each start.

import { TEXT_CONCAT_LIMITS } from "quelt/compiler.mjs";
import { CLOCK_STEPS, RUNTIME_LIMITS } from "../values/limits.mjs";
import { utf8Length } from "../values/utf8.mjs";
import { UNKNOWN, boundedText, canonical, normalize } from "../values/values.mjs";
import { nodeType } from "./program-info.mjs";

const TYPES = ["Int", "Float", "Text", "Truth"];
// Source texts over a value named @, by type: the test that it has the
// type's unboxed form, and its binding as the declared type's binder admits it.
const SHAPES = ["(@ | 0) === @ || Number.isSafeInteger(@)", 'typeof @ === "number" && @ - @ === 0', 'typeof @ === "string"', '@ === "yes" || @ === "no" || @ === U'];
const BINDINGS = [
  "if ((@ | 0) !== @ || @ === 0) @ = boundInt(@);",
  'if (typeof @ !== "number" || @ - @ !== 0) @ = normalize(@, "Float");',
  'if (typeof @ !== "string" || @.length * 3 > TEXT) @ = boundedText(@);',
  'if (@ !== "yes" && @ !== "no") @ = normalize(@, "Truth");',
];
// A binary operator's source and group: 0 arithmetic, 1 comparison, 2 logic
// (for logic, the value that decides).
function operatorOf(operator) {
  switch (operator) {
    case "+": case "-": case "*": case "/": return [operator, 0];
    case "==": return ["===", 1];
    case "!=": return ["!==", 1];
    case ">": case ">=": case "<": case "<=": return [operator, 1];
    case "and": return ['"no"', 2];
    case "or": return ['"yes"', 2];
    default: return [null, -1];
  }
}

// What generated code receives besides its own tables (made at the first
// generation: most runs generate nothing).
let helpers = null;

function helpersOf() {
  helpers ??= Object.freeze({
    bail() {
      throw new Error("generated code met an unusual value: replayed node by node");
    },
    boundInt: (v) => normalize(v, "Int"),
    normalize,
    boundedText,
    canonical,
    utf8Bytes: utf8Length,
    U: UNKNOWN,
    TEXT: RUNTIME_LIMITS.textBytes,
    CONCAT: TEXT_CONCAT_LIMITS.resultUtf8Bytes,
  });
  return helpers;
}

// Variables are declared with var: the engine reads and writes them without
// the checks that let and const take.
const PRELUDE = `"use strict";
var { bail, boundInt, normalize, boundedText, canonical, utf8Bytes, U, TEXT, CONCAT } = tables.h;
var every = tables.every, weight = tables.weight;
var countdown = every;
`;
const TICK = "if (--countdown === 0) { countdown = every; ctx.tick(weight); }";
const SAFE = "9007199254740991";

const sources = new WeakMap();

export function generatedSource(fn) {
  return sources.get(fn);
}

// Thrown at a node outside the subset (the function itself: no error object
// to build); the declared function keeps its closures.
const outside = () => {
  throw outside;
};
const typeIndex = (type) => TYPES.indexOf(type);
const quoted = (type) => `"${TYPES[typeIndex(type)]}"`;
// Binding a value of type `from` to `to` keeps its unboxed form.
const bindsAs = (from, to) => from === to || (from === "Int" && to === "Float");

export function generateFunction(fn, unit, parts) {
  const locals = fn.locals ?? [];
  const declared = [...fn.params, ...locals].map((item) => item.type);
  if (typeof Function !== "function" || typeIndex(fn.returnType) < 0 || declared.some((type) => typeIndex(type) < 0)) return null;
  const lines = [];
  const constants = [];
  const sites = [];
  const bound = new Map(fn.params.map((param, i) => [i, { name: "p" + i, type: param.type }]));
  let temps = 0;
  // Node steps: in all, and on every path (those of choose's branches are
  // added to `n` in the branch taken).
  let nodes = 0;
  let steps = 0;

  // The node's value, named `name`, when `type` is its static type.
  const typed = (node, type, name) => (nodeType(unit.program, node) === type ? { name, type } : outside());
  // A new variable holding `text`, then the statements `after` about it ($).
  const put = (node, type, text, after = "") => {
    const name = "t" + temps++;
    lines.push(`var ${name} = ${text};` + after.replaceAll("$", name));
    return typed(node, type, name);
  };
  // Writes the node; answers {name, type}. Throws on a node outside the subset.
  const write = (node) => {
    steps += 1;
    nodes += 1;
    const kind = node.kind;
    if (kind === "literal") {
      if (typeIndex(node.type) < 0) outside();
      const value = normalize(node.value, node.type);
      let index = constants.findIndex((constant) => Object.is(constant, value));
      if (index < 0) index = constants.push(value) - 1;
      return typed(node, node.type, "k" + index);
    }
    if (kind === "ref") {
      const slot = unit.scope.has(node.name) ? bound.get(unit.scope.get(node.name)) : undefined;
      return slot === undefined ? outside() : typed(node, slot.type, slot.name);
    }
    if (kind === "unary") {
      const { name: a, type } = write(node.value);
      if (node.operator === "-" && type === "Int") return put(node, type, `${a} === 0 ? 0 : -${a}`);
      if (node.operator === "-" && type === "Float") return put(node, type, `-${a}`);
      if (node.operator === "not" && type === "Truth") return put(node, type, `${a} === U ? U : ${a} === "yes" ? "no" : "yes"`);
      return outside();
    }
    if (kind === "toText") {
      const { name: a, type } = write(node.value);
      lines.push("ctx.check();");
      const text = [`"" + ${a}`, `canonical(${a})`, null, `${a} === U ? "unknown" : ${a}`][typeIndex(type)];
      if (text == null) outside();
      return put(node, "Text", text);
    }
    if (kind === "call") return call(node);
    if (kind !== "binary" && kind !== "quotient" && kind !== "remainder") outside();
    const left = write(node.left);
    const right = write(node.right);
    const [a, b] = [left.name, right.name];
    const ints = left.type === "Int" && right.type === "Int";
    if (kind !== "binary") {
      if (!ints) outside();
      lines.push("ctx.check();", `if (${b} === 0) bail();`);
      return put(node, "Int", kind === "quotient" ? `(${a} - ${a} % ${b}) / ${b}` : `${a} % ${b}`, " if ($ === 0) $ = 0;");
    }
    const types = left.type + right.type;
    if (node.textConcat === true) {
      if (node.operator !== "+" || types !== "TextText") outside();
      lines.push(`ctx.step(${a}.length + ${b}.length);`);
      return put(node, "Text", `${a} + ${b}`, ` if ($.length * 3 > CONCAT && utf8Bytes($) > CONCAT) bail();`);
    }
    const [js, group] = operatorOf(node.operator);
    const numbers = /^(Int|Float){2}$/.test(types);
    if (group === 2 && types === "TruthTruth") {
      const other = js === '"no"' ? '"yes"' : '"no"';
      return put(node, "Truth", `${a} === ${js} || ${b} === ${js} ? ${js} : ${a} === U || ${b} === U ? U : ${other}`);
    }
    if (group === 1 && (numbers || types === "TextText" || (types === "TruthTruth" && js.length === 3))) {
      const test = `${a} ${js} ${b} ? "yes" : "no"`;
      return put(node, "Truth", types === "TruthTruth" ? `${a} === U || ${b} === U ? U : ${test}` : test);
    }
    if (group !== 0 || !numbers || (ints && js === "/")) outside();
    // Ints are never -0, so only a product can make one.
    const zero = js === "*" ? " if ($ === 0) $ = 0;" : "";
    if (ints) return put(node, "Int", `${a} ${js} ${b}`, ` if (($ | 0) !== $ && !($ <= ${SAFE} && $ >= -${SAFE})) bail();` + zero);
    return put(node, "Float", `${a} ${js} ${b}`, " if ($ - $ !== 0) bail();");
  };
  // A call through the call node's own resolution, its arguments boxed with
  // their types, its result unboxed when it has its static type's shape.
  const call = (node) => {
    if (node.name === "choose" && node.args.length === 4) return choose(node);
    const site = node.name !== "choose" && Array.isArray(node.args) ? parts.callSite(node) : null;
    if (site === null) outside();
    sites.push(site);
    const args = node.args.map((arg) => write(arg)).map((arg) => `{ value: ${arg.name}, type: ${quoted(arg.type)} }`);
    const type = nodeType(unit.program, node);
    const shape = SHAPES[typeIndex(type)];
    if (shape === undefined) outside();
    const item = put(node, type, `s${sites.length - 1}([${args.join(", ")}], ctx)`);
    return put(node, type, `${item.name}.value`, ` if (${item.name}.type !== ${quoted(type)} || !(${shape.replaceAll("@", "$")})) bail();`);
  };

  // The condition, then the one branch it selects, its value re-typed with
  // the node's static type.
  const choose = (node) => {
    const type = nodeType(unit.program, node);
    const condition = write(node.args[0]);
    if (condition.type !== "Truth" || typeIndex(type) < 0) outside();
    const out = "t" + temps++;
    lines.push(`var ${out};`);
    [`if (${condition.name} === "yes") {`, `} else if (${condition.name} === "no") {`, "} else {"].forEach((test, i) => {
      lines.push(test);
      const before = steps;
      const value = write(node.args[i + 1]);
      if (!bindsAs(value.type, type)) outside();
      lines.push(`${out} = ${value.name}; n += ${steps - before};`);
      steps = before;
    });
    lines.push("}");
    return typed(node, type, out);
  };

  let result;
  const dynamic = parts.steps < 0;
  try {
    locals.forEach((local, i) => {
      const value = write(local.expression);
      if (!bindsAs(value.type, local.type)) outside();
      lines.push(`var l${i} = ${value.name};` + (local.type === "Text" ? ` if (l${i}.length * 3 > TEXT) boundedText(l${i});` : ""));
      bound.set(fn.params.length + i, { name: "l" + i, type: local.type });
    });
    result = write(fn.expression);
    if (!bindsAs(result.type, fn.returnType) || (dynamic ? nodes > CLOCK_STEPS : steps !== parts.steps)) return null;
  } catch {
    return null;
  }
  const r = result.name;
  if (fn.returnType === "Text") lines.push(`if (${r}.length * 3 > TEXT) boundedText(${r});`);
  if (dynamic) lines.unshift("var n = 0;");
  if (dynamic) lines.push(`if (!ctx.prepay(${steps} + n)) bail();`);
  const core = lines.join("\n");
  const count = fn.params.length;
  const bindArgs = `if (args.length !== ${count}) bail();\n` +
    fn.params.map((param, i) => `var p${i} = args[${i}].value; ` + BINDINGS[typeIndex(param.type)].replaceAll("@", "p" + i)).join("\n");
  const back = `\n${core}\nreturn { value: ${r}, type: ${quoted(fn.returnType)} };\n}\n`;
  const bindInt = (i, read) => `var p${i} = ${read}; ` + BINDINGS[0].replaceAll("@", "p" + i);
  const ints = !dynamic && count === 2 && fn.returnType === "Int" && declared[0] === "Int" && declared[1] === "Int";
  const source = PRELUDE +
    constants.map((_, i) => `var k${i} = tables.k[${i}];\n`).join("") +
    sites.map((_, i) => `var s${i} = tables.s[${i}];\n`).join("") +
    `function call(args, ctx) {\n${bindArgs}\nctx.check();${back}` +
    (dynamic
      ? "var fast = null, fastTick = null;\n"
      : `function fast(args, ctx) {\n${bindArgs}${back}function fastTick(args, ctx) {\n${bindArgs}\n${TICK}${back}`) +
    (ints
      ? `function intLoop(s, items, count, ctx) {\nvar check = ctx.check;\nfor (var i = 0; i < count; i++) {\n${TICK}\n` +
        `${bindInt(0, "s")}\n${bindInt(1, "items === null ? i : items[i]")}\n${core.replaceAll("ctx.check()", "check()")}\ns = ${r};\n}\nreturn s;\n}\n`
      : "var intLoop = null;\n") +
    "return { fast, fastTick, call, intLoop };";
  let entries;
  try {
    entries = new Function("tables", source)({ h: helpersOf(), k: constants, s: sites, every: parts.every, weight: parts.weight });
  } catch {
    return null;
  }
  sources.set(fn, source);
  return entries;
}
