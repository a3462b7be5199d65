// Generated code for hot function bodies: a declared function whose locals and
// body are straight-line scalar work (Int and Float arithmetic, comparisons,
// Truth logic, Text concatenation, toText, quotient and remainder, calls of
// other functions) is written once as JavaScript source and turned into one
// function by the Function constructor, instead of a closure per node. Values
// stay unboxed in it: Int and Float as numbers, Text as strings, Truth as
// "yes", "no" or UNKNOWN.
//
// Exports:
//   generateFunction(fn, unit, parts) -> entry points (below) or null when the
//     function has a node the generator does not write, or when the engine
//     offers no Function constructor.
//   parts: {steps, every, weight, callSite(node) -> (values, ctx) => typed value, or null}
//   generatedSource(fn) -> the source written for `fn`, or undefined (the
//     tests read it).
//
// Entry points, each taking the call's node steps as paid:
//   fast(args, ctx)       typed arguments in, typed result out;
//   fastTick(args, ctx)   the same, ticking the clock every `every` calls for
//                         `weight` steps (a prepaid callback loop's invocation);
//   call(args, ctx)       the same with the call's ctx.check() after binding;
//   intCall(values, ctx)  for Int parameters and an Int result: bare Ints in
//                         and out, ticking as fastTick (null otherwise).
//
// The generated code is exact on the success path only. Whatever is unusual
// (an Int past the safe range, a division by zero, a Text past its limit, a
// value of an unexpected shape) throws, and the caller's block replays the
// invocation node by node, which gives the exact failure, its code and the
// steps charged up to it. So the code runs only inside a replaying block
// (./blocks.mjs). Charges and checks that the nodes make in place (the units
// of a concatenation, the checks of toText and the divisions) are made in
// place here too.
//
// No text of the program reaches the source: names become p0, l0, t0...;
// literal values reach it through the constant table K.k; operators and type
// names are chosen from the generator's own tables.

import { TEXT_CONCAT_LIMITS } from "quelt/compiler.mjs";
import { utf8Length } from "../values/utf8.mjs";
import { RUNTIME_LIMITS } from "../values/limits.mjs";
import { UNKNOWN, boundedText, canonical, normalize } from "../values/values.mjs";
import { nodeType } from "./program-info.mjs";

// The types the generated code holds unboxed.
const SCALAR = new Set(["Int", "Float", "Text", "Truth"]);

// The source text of each type name and operator: the generator's own strings.
const TYPE_TEXT = new Map([["Int", '"Int"'], ["Float", '"Float"'], ["Text", '"Text"'], ["Truth", '"Truth"']]);
const ARITHMETIC = new Map([["+", "+"], ["-", "-"], ["*", "*"], ["/", "/"]]);
const COMPARISON = new Map([["==", "==="], ["!=", "!=="], [">", ">"], [">=", ">="], ["<", "<"], ["<=", "<="]]);

// A node the generator does not write: the function keeps its closures.
class NotGenerated extends Error {}

function refuse() {
  throw new NotGenerated();
}

// Thrown by generated code on anything unusual; the block replays.
function bail() {
  throw new Error("generated code met an unusual value: replayed node by node");
}

function boundInt(value) {
  return Number.isSafeInteger(value) && value !== 0 ? value : normalize(value, "Int");
}

function concatLimit(joined) {
  const limit = TEXT_CONCAT_LIMITS.resultUtf8Bytes;
  if (joined.length > limit || utf8Length(joined) > limit) bail();
  return joined;
}

// The helpers every generated function receives (K.h).
const HELPERS = Object.freeze({
  bail,
  boundInt,
  normalize,
  boundedText,
  concatLimit,
  canonical,
  isSafeInteger: Number.isSafeInteger,
  unknown: UNKNOWN,
  textBytes: RUNTIME_LIMITS.textBytes,
  concatBytes: TEXT_CONCAT_LIMITS.resultUtf8Bytes,
});

const PRELUDE = [
  '"use strict";',
  "const h = K.h;",
  "const bail = h.bail, boundInt = h.boundInt, normalize = h.normalize, boundedText = h.boundedText;",
  "const concatLimit = h.concatLimit, canonical = h.canonical, isSafeInteger = h.isSafeInteger;",
  "const U = h.unknown, TEXT_BYTES = h.textBytes, CONCAT_BYTES = h.concatBytes;",
  "const every = K.every, weight = K.weight;",
  "let countdown = every;",
].join("\n");

const sources = new WeakMap();

export function generatedSource(fn) {
  return sources.get(fn);
}

// ---- writing one function ---------------------------------------------------------

class Writer {
  constructor(unit, parts) {
    this.unit = unit;
    this.program = unit.program;
    this.parts = parts;
    this.lines = [];
    this.constants = [];
    this.sites = [];
    this.temps = 0;
    this.steps = 0;
    // slot -> {name, type} once bound
    this.bound = new Map();
  }

  temp() {
    const name = "t" + this.temps;
    this.temps += 1;
    return name;
  }

  constant(value) {
    let index = this.constants.indexOf(value);
    if (index < 0) {
      index = this.constants.length;
      this.constants.push(value);
    }
    return "k" + index;
  }

  line(text) {
    this.lines.push(text);
  }

  // The node's static type; the generator writes only nodes whose value has
  // the static type it computes.
  typeOf(node) {
    let type;
    try {
      type = nodeType(this.program, node);
    } catch {
      refuse();
    }
    return type;
  }

  expect(node, type) {
    if (this.typeOf(node) !== type) refuse();
    return type;
  }

  // Writes the node; answers {name, type}: the variable holding its value.
  node(node) {
    if (node === null || typeof node !== "object") refuse();
    this.steps += 1;
    switch (node.kind) {
      case "literal": return this.literal(node);
      case "ref": return this.ref(node);
      case "unary": return this.unary(node);
      case "binary": return this.binary(node);
      case "quotient": return this.division(node, true);
      case "remainder": return this.division(node, false);
      case "toText": return this.toText(node);
      case "call": return this.call(node);
      default: return refuse();
    }
  }

  literal(node) {
    const type = node.type;
    if (!SCALAR.has(type)) refuse();
    let value;
    try {
      value = normalize(node.value, type);
    } catch {
      refuse();
    }
    return { name: this.constant(value), type: this.expect(node, type) };
  }

  ref(node) {
    const scope = this.unit.scope;
    if (!scope.has(node.name)) refuse();
    const slot = this.bound.get(scope.get(node.name));
    if (slot === undefined) refuse();
    return { name: slot.name, type: this.expect(node, slot.type) };
  }

  unary(node) {
    const value = this.node(node.value);
    const out = this.temp();
    if (node.operator === "-" && value.type === "Int") {
      this.line(`const ${out} = ${value.name} === 0 ? 0 : -${value.name};`);
    } else if (node.operator === "-" && value.type === "Float") {
      this.line(`const ${out} = -${value.name};`);
    } else if (node.operator === "not" && value.type === "Truth") {
      this.line(`const ${out} = ${value.name} === U ? U : ${value.name} === "yes" ? "no" : "yes";`);
    } else {
      refuse();
    }
    return { name: out, type: this.expect(node, value.type) };
  }

  binary(node) {
    const left = this.node(node.left);
    const right = this.node(node.right);
    const a = left.name;
    const b = right.name;
    const out = this.temp();
    const operator = node.operator;
    if (node.textConcat === true) {
      if (operator !== "+" || left.type !== "Text" || right.type !== "Text") refuse();
      this.line(`ctx.step(${a}.length + ${b}.length);`);
      this.line(`let ${out} = ${a} + ${b};`);
      this.line(`if (${out}.length * 3 > CONCAT_BYTES) ${out} = concatLimit(${out});`);
      return { name: out, type: this.expect(node, "Text") };
    }
    if (operator === "and" || operator === "or") {
      if (left.type !== "Truth" || right.type !== "Truth") refuse();
      const [decisive, other] = operator === "and" ? ['"no"', '"yes"'] : ['"yes"', '"no"'];
      this.line(`const ${out} = ${a} === ${decisive} || ${b} === ${decisive} ? ${decisive} : ${a} === U || ${b} === U ? U : ${other};`);
      return { name: out, type: this.expect(node, "Truth") };
    }
    if (COMPARISON.has(operator)) return this.comparison(node, left, right, out);
    if (!ARITHMETIC.has(operator) || !isNumber(left.type) || !isNumber(right.type)) refuse();
    const js = ARITHMETIC.get(operator);
    if (left.type === "Int" && right.type === "Int") {
      // Int division always fails: the replay reports it.
      if (operator === "/") refuse();
      this.line(`let ${out} = ${a} ${js} ${b};`);
      this.line(`if ((${out} | 0) !== ${out} && !(${out} <= 9007199254740991 && ${out} >= -9007199254740991)) bail();`);
      if (operator === "*") this.line(`if (${out} === 0) ${out} = 0;`);
      return { name: out, type: this.expect(node, "Int") };
    }
    this.line(`const ${out} = ${a} ${js} ${b};`);
    this.line(`if (${out} - ${out} !== 0) bail();`);
    return { name: out, type: this.expect(node, "Float") };
  }

  comparison(node, left, right, out) {
    const js = COMPARISON.get(node.operator);
    const ordered = js !== "===" && js !== "!==";
    const numbers = isNumber(left.type) && isNumber(right.type);
    const texts = left.type === "Text" && right.type === "Text";
    const truths = left.type === "Truth" && right.type === "Truth" && !ordered;
    if (!numbers && !texts && !truths) refuse();
    const test = `${left.name} ${js} ${right.name} ? "yes" : "no"`;
    if (truths) this.line(`const ${out} = ${left.name} === U || ${right.name} === U ? U : ${test};`);
    else this.line(`const ${out} = ${test};`);
    return { name: out, type: this.expect(node, "Truth") };
  }

  division(node, quotient) {
    const left = this.node(node.left);
    const right = this.node(node.right);
    if (left.type !== "Int" || right.type !== "Int") refuse();
    const a = left.name;
    const b = right.name;
    const out = this.temp();
    this.line("ctx.check();");
    this.line(`if (${b} === 0) bail();`);
    if (quotient) this.line(`let ${out} = (${a} - ${a} % ${b}) / ${b};`);
    else this.line(`let ${out} = ${a} % ${b};`);
    this.line(`if (${out} === 0) ${out} = 0;`);
    return { name: out, type: this.expect(node, "Int") };
  }

  toText(node) {
    const value = this.node(node.value);
    const out = this.temp();
    this.line("ctx.check();");
    if (value.type === "Int") this.line(`const ${out} = "" + ${value.name};`);
    else if (value.type === "Float") this.line(`const ${out} = canonical(${value.name});`);
    else if (value.type === "Truth") this.line(`const ${out} = ${value.name} === U ? "unknown" : ${value.name};`);
    else refuse();
    return { name: out, type: this.expect(node, "Text") };
  }

  // A call of a declared function or a built-in, through the call site's own
  // resolution; the arguments are boxed with their types and the result is
  // unboxed when it has the shape of its static type.
  call(node) {
    if (node.name === "choose" || !Array.isArray(node.args)) refuse();
    const args = node.args.map((arg) => this.node(arg));
    const type = this.typeOf(node);
    if (!SCALAR.has(type) || args.some((arg) => !SCALAR.has(arg.type))) refuse();
    const site = this.parts.callSite(node);
    if (site === null) refuse();
    const siteName = "s" + this.sites.length;
    this.sites.push(site);
    const item = this.temp();
    const out = this.temp();
    const boxed = args.map((arg) => `{ value: ${arg.name}, type: ${TYPE_TEXT.get(arg.type)} }`);
    this.line(`const ${item} = ${siteName}([${boxed.join(", ")}], ctx);`);
    this.line(`const ${out} = ${item}.value;`);
    this.line(`if (${item}.type !== ${TYPE_TEXT.get(type)} || !(${shapeTest(out, type)})) bail();`);
    return { name: out, type };
  }
}

// A value of type `from` bound to `to` keeps its unboxed form (an Int is
// admitted as a Float as it is).
function bindsAs(from, to) {
  return from === to || (from === "Int" && to === "Float");
}

function isNumber(type) {
  return type === "Int" || type === "Float";
}

function shapeTest(name, type) {
  switch (type) {
    case "Int": return `(${name} | 0) === ${name} || isSafeInteger(${name})`;
    case "Float": return `typeof ${name} === "number" && ${name} - ${name} === 0`;
    case "Text": return `typeof ${name} === "string"`;
    default: return `${name} === "yes" || ${name} === "no" || ${name} === U`;
  }
}

// The binding of parameter `i` (variable `name`) from the typed argument list,
// as the declared type's binding admits it.
function bindTyped(name, i, type) {
  const read = `let ${name} = args[${i}].value;`;
  switch (type) {
    case "Int": return `${read} if ((${name} | 0) !== ${name} || ${name} === 0) ${name} = boundInt(${name});`;
    case "Float": return `${read} if (typeof ${name} !== "number" || ${name} - ${name} !== 0) ${name} = normalize(${name}, "Float");`;
    case "Text": return `${read} if (typeof ${name} !== "string" || ${name}.length * 3 > TEXT_BYTES) ${name} = boundedText(${name});`;
    default: return `${read} if (${name} !== "yes" && ${name} !== "no") ${name} = normalize(${name}, "Truth");`;
  }
}

// The binding of a local or the result to its declared type: the generated
// values are admitted already, but for a Text past the run's text limit.
function resultBinding(name, type) {
  return type === "Text" ? `if (${name}.length * 3 > TEXT_BYTES) boundedText(${name});` : "";
}

const TICK = "countdown -= 1; if (countdown === 0) { countdown = every; ctx.tick(weight); }";

export function generateFunction(fn, unit, parts) {
  if (typeof Function !== "function") return null;
  const types = [...fn.params.map((param) => param.type), ...(fn.locals ?? []).map((local) => local.type)];
  if (!SCALAR.has(fn.returnType) || !types.every((type) => SCALAR.has(type))) return null;
  const writer = new Writer(unit, parts);
  const count = fn.params.length;
  let result;
  try {
    fn.params.forEach((param, i) => writer.bound.set(i, { name: "p" + i, type: param.type }));
    (fn.locals ?? []).forEach((local, i) => {
      const value = writer.node(local.expression);
      if (!bindsAs(value.type, local.type)) refuse();
      writer.line(`const l${i} = ${value.name};`);
      writer.line(resultBinding(`l${i}`, local.type));
      writer.bound.set(count + i, { name: "l" + i, type: local.type });
    });
    result = writer.node(fn.expression);
    if (!bindsAs(result.type, fn.returnType)) refuse();
  } catch {
    // NotGenerated, or a node of a shape the compiler never issues.
    return null;
  }
  if (writer.steps !== parts.steps) return null;

  const core = writer.lines.join("\n");
  const out = result.name;
  const finish = `${resultBinding(out, result.type)}\nreturn { value: ${out}, type: ${TYPE_TEXT.get(fn.returnType)} };`;
  const arity = `if (args.length !== ${count}) bail();`;
  const binds = fn.params.map((param, i) => bindTyped("p" + i, i, param.type)).join("\n");
  const declarations = [
    ...writer.constants.map((_, i) => `const k${i} = K.k[${i}];`),
    ...writer.sites.map((_, i) => `const s${i} = K.s[${i}];`),
  ].join("\n");
  const intEntry = fn.returnType === "Int" && fn.params.every((param) => param.type === "Int");
  const intBinds = fn.params
    .map((param, i) => `let p${i} = values[${i}]; if ((p${i} | 0) !== p${i} || p${i} === 0) p${i} = boundInt(p${i});`)
    .join("\n");
  const source = [
    PRELUDE,
    declarations,
    `function fast(args, ctx) {\n${arity}\n${binds}\n${core}\n${finish}\n}`,
    `function fastTick(args, ctx) {\n${arity}\n${binds}\n${TICK}\n${core}\n${finish}\n}`,
    `function call(args, ctx) {\n${arity}\n${binds}\nctx.check();\n${core}\n${finish}\n}`,
    intEntry
      ? `function intCall(values, ctx) {\nif (values.length !== ${count}) bail();\n${TICK}\n${intBinds}\n${core}\nreturn ${out};\n}`
      : "const intCall = null;",
    "return { fast, fastTick, call, intCall };",
  ].join("\n");
  let factory;
  try {
    factory = new Function("K", source);
  } catch {
    return null;
  }
  sources.set(fn, source);
  return factory(Object.freeze({
    h: HELPERS,
    k: Object.freeze(writer.constants.slice()),
    s: Object.freeze(writer.sites.slice()),
    every: parts.every,
    weight: parts.weight,
  }));
}
