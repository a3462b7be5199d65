// Evaluation plans: what the runtime derives once from a compiler-issued
// Program before it first runs it, plus the two admission checks every run
// begins with.
//
// Exports:
//   ensureProgram(program)        UNCOMPILED_PROGRAM unless issued by this engine's
//                                 compiler; PROGRAM_VERSION unless AST version 1..27.
//   planFor(program) -> plan      built once per Program object (weakly held), by the
//                                 builder of its AST version. Plan fields, in order:
//     inputs          Map name -> input declaration
//     inputKeyBytes   Map name -> UTF-8 size of the name's JSON text + 1
//     functions       Map name -> function declaration (this is ctx.functions)
//     derives         [{derive, cacheable, reachesAdapter}] in the Program's order;
//                     frozen (list and items) for AST versions 26-27.
//                     `reachesAdapter` is false when evaluating the derive can never
//                     meet an adapter call, so it may be evaluated synchronously.
//     neededVersions  Set of names some cacheable derive depends on
//     sourceHash      null, or the promise of the source hash (see versions.mjs)
//     schemas         Map name -> {definition, token, fields: Map key -> field}   (AST >= 22)
//     evidence        WeakMap schema value -> token                              (AST >= 22)
//     results         Map name -> {definition, token}                            (AST >= 23)
//     resultEvidence  WeakMap Result value -> {token, tag, payload}              (AST >= 23)
//                     (the four are the tables of namedTypeTables in ../values/schemas.mjs)
//   hasAdapter(expression, interfaces) -> Boolean   direct adapter-call test
//   inputCopy(program, supplied)  frozen, prototype-less record of every declared
//                                 input normalized to its type; INPUT_SCHEMA,
//                                 MISSING_INPUT, INPUT_LIMIT.
//   admittedInputs(program, supplied) -> {record, texts}
//                                 inputCopy's record, and Map name -> canonical
//                                 text of the values it wrote to measure them.

import { isCompiledProgram } from "quelt/compiler.mjs";
import { fail } from "../values/diagnostics.mjs";
import { RUNTIME_LIMITS } from "../values/limits.mjs";
import { dataKeys, normalize, plainArrayText } from "../values/values.mjs";
import { jsonByteSize } from "../values/json-size.mjs";
import { nodeKind } from "../eval/node-kinds.mjs";
import { namedTypeTables } from "../values/schemas.mjs";
import { utf8Size } from "../values/utf8.mjs";
import { AST_VERSIONS } from "../values/ast-versions.mjs";

const programPlans = new WeakMap();

export function ensureProgram(program) {
  if (!isCompiledProgram(program)) {
    fail("UNCOMPILED_PROGRAM", "Исполняется только программа, выданная compiler.mjs.");
  }
  const version = program.version;
  if (!Number.isInteger(version) || version < 1 || version > AST_VERSIONS.latest) {
    fail("PROGRAM_VERSION", "Неподдерживаемая версия compiler-issued AST.");
  }
}

export function planFor(program) {
  let plan = programPlans.get(program);
  if (plan === undefined) {
    plan = builderFor(program.version)(program);
    programPlans.set(program, plan);
  }
  return plan;
}

function builderFor(version) {
  if (version >= AST_VERSIONS.oneEffectFunction) return effectFunctionPlanFor;
  if (version >= AST_VERSIONS.results) return namedTypesPlan;
  return directPlanFor;
}

// ---- builders ----------------------------------------------------------------

// AST versions 1-22: schemas from 22 on; a derive is cacheable without a direct
// adapter call (and, from 22, unless its type is a schema).
function directPlanFor(program) {
  const schemas = program.version >= AST_VERSIONS.schemas ? namedTypeTables(program).schemas : null;
  const judge = (derive) => {
    const reachesAdapter = hasAdapter(derive.expression, program.interfaces);
    const named = schemas !== null && schemas.has(derive.type);
    return { cacheable: !reachesAdapter && !named, reachesAdapter };
  };
  return assemble(program, judge, schemas, null, false);
}

// AST versions 23-25: schemas (possibly none) and Results (the Int bit
// operations of 24 change nothing here).
function namedTypesPlan(program) {
  const { schemas, results } = namedTypeTables(program);
  const judge = (derive) => {
    const reachesAdapter = hasAdapter(derive.expression, program.interfaces);
    const named = schemas.has(derive.type) || results.has(derive.type);
    return { cacheable: !reachesAdapter && !named, reachesAdapter };
  };
  return assemble(program, judge, schemas, results, false);
}

// AST versions 26-27: effect functions exist, so whether a derive reaches an
// adapter follows the functions it calls. The whole function graph is examined
// first, so a cycle or an unknown node fails even when no derive uses it.
function effectFunctionPlanFor(program) {
  const functions = functionTable(program);
  const analysis = effectAnalysis(program, functions);
  for (const fn of program.functions) analysis.functionReachesAdapter(fn.name);
  const { schemas, results } = namedTypeTables(program);
  const judge = (derive) => {
    const reachesAdapter = analysis.expressionReachesAdapter(derive.expression);
    const named = schemas.has(derive.type) || results.has(derive.type);
    return { cacheable: !reachesAdapter && !named, reachesAdapter };
  };
  return assemble(program, judge, schemas, results, true, functions);
}

function assemble(program, judge, schemas, results, frozenDerives, functions = functionTable(program)) {
  const inputs = new Map();
  const inputKeyBytes = new Map();
  for (const input of program.inputs) {
    inputs.set(input.name, input);
    inputKeyBytes.set(input.name, utf8Size(JSON.stringify(input.name)) + 1);
  }
  const derives = [];
  const neededVersions = new Set();
  for (const derive of program.derives) {
    const { cacheable, reachesAdapter } = judge(derive);
    const item = { derive, cacheable, reachesAdapter };
    derives.push(frozenDerives ? Object.freeze(item) : item);
    if (cacheable) for (const name of derive.dependencies) neededVersions.add(name);
  }
  const plan = {
    inputs,
    inputKeyBytes,
    functions,
    derives: frozenDerives ? Object.freeze(derives) : derives,
    neededVersions,
    sourceHash: null,
  };
  if (schemas !== null) {
    plan.schemas = schemas;
    plan.evidence = namedTypeTables(program).evidence;
  }
  if (results !== null) {
    plan.results = results;
    plan.resultEvidence = namedTypeTables(program).resultEvidence;
  }
  return plan;
}

function functionTable(program) {
  const functions = new Map();
  for (const fn of program.functions) functions.set(fn.name, fn);
  return functions;
}

// ---- direct adapter-call test --------------------------------------------------

// True when the expression itself contains a call of a declared interface.
// Bodies of called functions are not looked into; unknown kinds count as false.
export function hasAdapter(expression, interfaces) {
  if (expression === null || typeof expression !== "object") return false;
  switch (expression.kind) {
    case "call":
      if (Object.hasOwn(interfaces, expression.name)) return true;
      return expression.args.some((arg) => hasAdapter(arg, interfaces));
    case "array":
      return expression.items.some((item) => hasAdapter(item, interfaces));
    case "record":
      return expression.fields.some((field) => hasAdapter(field.expression, interfaces));
    default: {
      const entry = typeof expression.kind === "string" ? nodeKind(expression.kind) : undefined;
      if (entry === undefined) return false;
      // intBits "not" has no argument
      return entry.children.some((field) => Object.hasOwn(expression, field) && hasAdapter(expression[field], interfaces));
    }
  }
}

// ---- effect analysis (AST versions 26-27) ----------------------------------------

function unknownKind() {
  fail("EXPRESSION_KIND", "Неизвестный узел выражения.");
}

function effectAnalysis(program, functions) {
  const interfaces = program.interfaces;
  const memo = new Map();
  const visiting = new Set();

  function functionReachesAdapter(name) {
    if (memo.has(name)) return memo.get(name);
    if (!functions.has(name)) return false;
    if (visiting.has(name)) fail("EXPRESSION_KIND", "Циклический граф функций в compiler-issued AST.");
    visiting.add(name);
    const fn = functions.get(name);
    let effect = Object.hasOwn(fn, "effect");
    for (const local of fn.locals ?? []) effect = expressionReachesAdapter(local.expression) || effect;
    effect = expressionReachesAdapter(fn.expression) || effect;
    visiting.delete(name);
    memo.set(name, effect);
    return effect;
  }

  // Every child and every followed function is visited, even once the answer
  // is known, so an unknown node anywhere fails.
  function expressionReachesAdapter(node) {
    if (node === null || typeof node !== "object") unknownKind();
    const kind = node.kind;
    if (kind === "literal" || kind === "ref") return false;
    let reaches = false;
    if (kind === "call") {
      for (const arg of node.args) reaches = expressionReachesAdapter(arg) || reaches;
      reaches = functionReachesAdapter(node.name) || reaches;
      return Object.hasOwn(interfaces, node.name) || reaches;
    }
    if (kind === "array") {
      for (const item of node.items) reaches = expressionReachesAdapter(item) || reaches;
      return reaches;
    }
    if (kind === "record") {
      for (const field of node.fields) reaches = expressionReachesAdapter(field.expression) || reaches;
      return reaches;
    }
    const entry = typeof kind === "string" ? nodeKind(kind) : undefined;
    if (entry === undefined) unknownKind();
    for (const field of entry.children) {
      if (field === "argument" && kind === "intBits" && !Object.hasOwn(node, "argument")) continue;
      reaches = expressionReachesAdapter(node[field]) || reaches;
    }
    for (const field of entry.functions) reaches = functionReachesAdapter(node[field]) || reaches;
    return reaches;
  }

  return { functionReachesAdapter, expressionReachesAdapter };
}

// ---- input copying ---------------------------------------------------------------

export function inputCopy(program, supplied) {
  return admittedInputs(program, supplied).record;
}

// inputCopy, and the canonical texts written on the way: `texts` maps the
// name of an input whose value's canonical text had to be written to measure
// the record (an array of plain scalars) to that text, so that its version
// hash writes it no second time.
export function admittedInputs(program, supplied) {
  const plan = planFor(program);
  for (const name of dataKeys(supplied, "INPUT_SCHEMA")) {
    if (!plan.inputs.has(name)) fail("INPUT_SCHEMA", "Передан необъявленный вход.");
  }
  const record = Object.create(null);
  for (const input of program.inputs) {
    record[input.name] = normalize(suppliedOrDefault(input, supplied), input.type);
  }
  const texts = new Map();
  // The JSON text of the record: braces, a comma between fields, and per
  // field its name, a colon and its value. Measuring stops once the bound is
  // passed (nothing else can fail by then), so the texts kept stay near it.
  let bytes = 2 + Math.max(0, program.inputs.length - 1);
  for (const input of program.inputs) {
    const value = record[input.name];
    const text = plainArrayText(value);
    bytes += plan.inputKeyBytes.get(input.name) + (text !== undefined ? utf8Size(text) : jsonByteSize(value));
    if (bytes > RUNTIME_LIMITS.inputBytes) fail("INPUT_LIMIT", "Превышен размер входных данных.");
    if (text !== undefined) texts.set(input.name, text);
  }
  return { record: Object.freeze(record), texts };
}

function suppliedOrDefault(input, supplied) {
  if (Object.hasOwn(supplied, input.name)) return supplied[input.name];
  if (Object.hasOwn(input, "defaultValue")) return input.defaultValue;
  return fail("MISSING_INPUT", "Отсутствует вход " + input.name + ".");
}
