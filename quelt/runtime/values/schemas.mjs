// Named schemas and Results at run time. A value is of a schema or Result type
// only by evidence: the plan of the running Program keeps, in weak tables keyed
// by the very typed value, the token of the declaration that admitted or
// constructed it. Copies, re-wrapped data and values of another Program's plan
// carry no evidence.
//
// Exports (all take the named-type tables of ctx.program):
//   namedTypeTables(program) -> {schemas, evidence, results, resultEvidence}: built
//                                 once per Program (weakly held); schemas (AST >= 22)
//                                 Map name -> {definition, token, fields: Map key ->
//                                 field} and results (AST >= 23) Map name ->
//                                 {definition, token}, with their WeakMaps of
//                                 evidence; undefined for earlier versions. The
//                                 plan of the Program (../driver/plans.mjs) holds
//                                 the same tables.
//   typedTransition(item, type, ctx) -> typed value   binding to a declared type:
//                                 Result and schema values are verified and passed
//                                 on unchanged, built-in types are normalized.
//   admitNamed(record, name, ctx)    -> schema value  (asSchema)
//   requireNamed(item, name, ctx)    -> schema descriptor
//   schemaFailure(code, schema, field, ctx, index = -1)   never returns
//   constructResult(child, name, tag, ctx) -> Result value {value: {tag, value}, type: name}
//   requireResult(item, name, ctx)   -> {descriptor, evidence}
//   resultCopyWork(value, type, ctx) -> steps a payload costs to copy
//   plainCopyWork(ctx) -> resultCopyWork of a payload of no array or Record type
// All but typedTransition call ctx.check() on entry.

import { fail } from "./diagnostics.mjs";
import { RUNTIME_LIMITS } from "./limits.mjs";
import { fieldTests, matchesFieldType, tally } from "./records.mjs";
import { jsonQuote } from "./utf8.mjs";
import { ev, normalize } from "./values.mjs";
import { AST_VERSIONS } from "./ast-versions.mjs";

const tables = new WeakMap();

export function namedTypeTables(program) {
  let found = tables.get(program);
  if (found === undefined) {
    const schemas = program.version >= AST_VERSIONS.schemas ? schemaDescriptors(program) : undefined;
    const results = program.version >= AST_VERSIONS.results ? resultDescriptors(program) : undefined;
    found = {
      schemas,
      evidence: schemas === undefined ? undefined : new WeakMap(),
      results,
      resultEvidence: results === undefined ? undefined : new WeakMap(),
    };
    tables.set(program, found);
  }
  return found;
}

function schemaDescriptors(program) {
  const schemas = new Map();
  for (const definition of program.schemas ?? []) {
    const fields = new Map();
    for (const field of definition.fields) fields.set(field.key, field);
    // `tests`: the fields' tests prepared once (null when the list is open)
    schemas.set(definition.name, { definition, token: Object.freeze({}), fields, tests: fieldTests(definition.fields) });
  }
  return schemas;
}

function resultDescriptors(program) {
  const results = new Map();
  for (const definition of program.results ?? []) {
    // `plainSuccess`: a success payload costs nothing to copy (resultCopyWork)
    const successType = definition.successType;
    const plainSuccess = typeof successType === "string" && !successType.endsWith("[]") && successType !== "Record";
    results.set(definition.name, { definition, token: Object.freeze({}), plainSuccess });
  }
  return results;
}

export function typedTransition(item, type, ctx) {
  const program = ctx.program;
  const plan = namedTypeTables(program);
  if (program.version >= AST_VERSIONS.results && plan.results !== undefined && plan.results.has(type)) {
    requireResult(item, type, ctx);
    return item;
  }
  if (plan.schemas !== undefined && plan.schemas.has(type)) {
    requireNamed(item, type, ctx);
    return item;
  }
  return ev(normalize(item.value, type), type);
}

// ---- schemas -------------------------------------------------------------------

export function requireNamed(item, name, ctx) {
  ctx.check();
  const plan = namedTypeTables(ctx.program);
  const descriptor = plan.schemas === undefined ? undefined : plan.schemas.get(name);
  if (
    descriptor === undefined ||
    !item ||
    item.type !== name ||
    plan.evidence.get(item) !== descriptor.token
  ) {
    fail("VALUE_TYPE", "Ожидается внутреннее значение той же схемы и compiler-issued Program.");
  }
  return descriptor;
}

export function admitNamed(record, name, ctx) {
  ctx.check();
  const plan = namedTypeTables(ctx.program);
  const schema = plan.schemas === undefined ? undefined : plan.schemas.get(name);
  if (schema === undefined || !record || record.type !== "Record") {
    fail("VALUE_TYPE", "asSchema требует внутренний Record и исходную схему.");
  }
  const data = record.value;
  const fields = schema.definition.fields;
  const tests = schema.tests;
  // A record that passes is charged its steps at once when the budget covers
  // them; one that fails, or that the budget does not cover, is checked again
  // charged step by step.
  if (tests !== null && ctx.prepay !== undefined) {
    const steps = passingSteps(tests, data);
    if (steps >= 0 && ctx.prepay(steps)) return admitted(data, name, schema, plan, ctx);
  }
  if (tests !== null) {
    for (let i = 0; i < tests.length; i += 1) {
      ctx.step();
      const prepared = tests[i];
      const key = prepared.key;
      if (!Object.hasOwn(data, key)) schemaFailure("SCHEMA_FIELD_MISSING", schema, fields[i], ctx);
      const value = data[key];
      if (prepared.array) checkPreparedItems(schema, fields[i], prepared, value, ctx);
      else if (!prepared.test(value, ctx)) schemaFailure("SCHEMA_FIELD_TYPE", schema, fields[i], ctx);
    }
  } else {
    for (const field of fields) {
      ctx.step();
      checkSchemaField(schema, field, data, ctx);
    }
  }
  return admitted(data, name, schema, plan, ctx);
}

function admitted(data, name, schema, plan, ctx) {
  ctx.check();
  const value = { value: data, type: name };
  plan.evidence.set(value, schema.token);
  return value;
}

// The steps admitNamed charges a record that passes the prepared tests, or -1
// when a field fails (or the tests throw).
function passingSteps(tests, data) {
  tally.steps = 0;
  try {
    for (let i = 0; i < tests.length; i += 1) {
      tally.steps += 1;
      const prepared = tests[i];
      const key = prepared.key;
      if (!Object.hasOwn(data, key)) return -1;
      const value = data[key];
      const test = prepared.test;
      if (!prepared.array) {
        if (!test(value, tally)) return -1;
        continue;
      }
      if (!Array.isArray(value)) return -1;
      for (let index = 0; index < value.length; index += 1) {
        tally.steps += 1;
        if (!test(value[index], tally)) return -1;
      }
    }
  } catch {
    return -1;
  }
  return tally.steps;
}

function checkSchemaField(schema, field, data, ctx) {
  if (!Object.hasOwn(data, field.key)) schemaFailure("SCHEMA_FIELD_MISSING", schema, field, ctx);
  const value = data[field.key];
  const type = field.type;
  if (!type.endsWith("[]")) {
    if (!matchesFieldType(value, type, ctx)) schemaFailure("SCHEMA_FIELD_TYPE", schema, field, ctx);
    return;
  }
  if (!Array.isArray(value)) schemaFailure("SCHEMA_FIELD_TYPE", schema, field, ctx);
  const itemType = type.slice(0, -2);
  for (let index = 0; index < value.length; index += 1) {
    ctx.step();
    if (!matchesFieldType(value[index], itemType, ctx)) {
      schemaFailure("SCHEMA_FIELD_ITEM_TYPE", schema, field, ctx, index);
    }
  }
}

// checkSchemaField's array case with the field's tests prepared (records.mjs
// fieldTests).
function checkPreparedItems(schema, field, prepared, value, ctx) {
  const test = prepared.test;
  if (!Array.isArray(value)) schemaFailure("SCHEMA_FIELD_TYPE", schema, field, ctx);
  for (let index = 0; index < value.length; index += 1) {
    ctx.step();
    if (!test(value[index], ctx)) schemaFailure("SCHEMA_FIELD_ITEM_TYPE", schema, field, ctx, index);
  }
}

// A pending cancellation or an expired deadline is reported instead.
export function schemaFailure(code, schema, field, ctx, index = -1) {
  ctx.check();
  fail(
    code,
    "Schema " + schema.definition.name + ", field " + jsonQuote(field.key) +
      ", expected " + field.type + ", index=" + String(index) + ".",
  );
}

// ---- Results -------------------------------------------------------------------

export function requireResult(item, name, ctx) {
  ctx.check();
  const plan = namedTypeTables(ctx.program);
  const descriptor = plan.results === undefined ? undefined : plan.results.get(name);
  const evidence = descriptor === undefined || !item ? undefined : plan.resultEvidence.get(item);
  if (
    descriptor === undefined ||
    !item ||
    item.type !== name ||
    evidence === undefined ||
    evidence.token !== descriptor.token
  ) {
    fail("VALUE_TYPE", "Ожидается внутренний Result той же декларации и compiler-issued Program.");
  }
  return { descriptor, evidence };
}

export function constructResult(child, name, tag, ctx) {
  ctx.check();
  const plan = namedTypeTables(ctx.program);
  const descriptor = plan.results === undefined ? undefined : plan.results.get(name);
  if (descriptor === undefined || (tag !== "ok" && tag !== "err")) {
    fail("VALUE_TYPE", "Неизвестная внутренняя декларация Result.");
  }
  const ok = tag === "ok";
  const payloadType = ok ? descriptor.definition.successType : "Text";
  if (ok && !descriptor.plainSuccess) ctx.step(resultCopyWork(child.value, payloadType, ctx) + 2);
  // (prepaid: the copy work's check and the two steps at once)
  else if (ctx.prepay === undefined || !ctx.prepay(2)) ctx.step(plainCopyWork(ctx) + 2);
  const payload = normalize(child.value, payloadType);
  ctx.check();
  const observation = Object.freeze({ tag, value: payload });
  const constructed = { value: observation, type: name };
  // The last check runs before the evidence is recorded, so a refused
  // construction leaves nothing behind.
  ctx.check();
  plan.resultEvidence.set(constructed, { token: descriptor.token, tag, payload });
  return constructed;
}

// resultCopyWork of a payload whose type is no array and no Record (as an
// error's Text): nothing, after the entry check.
export function plainCopyWork(ctx) {
  ctx.check();
  return 0;
}

// Steps that copying a payload of `type` costs: arrays their length plus their
// items' work, Records their members at every level, anything else nothing.
export function resultCopyWork(value, type, ctx) {
  ctx.check();
  if (type.endsWith("[]")) return arrayWork(value, type.slice(0, -2), ctx);
  if (type === "Record") return recordMembers(value, ctx);
  return 0;
}

function arrayWork(value, itemType, ctx) {
  if (!Array.isArray(value)) return 0;
  let total = value.length;
  for (let index = 0; index < value.length; index += 1) {
    ctx.check();
    total += resultCopyWork(value[index], itemType, ctx);
    if (!Number.isSafeInteger(total)) fail("VALUE_TYPE", "Небезопасный размер внутреннего Result.");
    ctx.check();
  }
  return total;
}

function recordMembers(value, ctx) {
  const counts = { members: 0 };
  visitMembers(value, 0, counts, ctx);
  return counts.members;
}

function visitMembers(value, depth, counts, ctx) {
  ctx.check();
  if (value === null || typeof value !== "object") return;
  if (depth > RUNTIME_LIMITS.recordDepth) fail("RECORD_LIMIT", "Record depth limit");
  const array = Array.isArray(value);
  const names = array ? null : Object.keys(value);
  const length = array ? value.length : names.length;
  counts.members += length;
  if (counts.members > RUNTIME_LIMITS.recordMembers) fail("RECORD_LIMIT", "Record member limit");
  for (let index = 0; index < length; index += 1) {
    ctx.check();
    visitMembers(array ? value[index] : value[names[index]], depth + 1, counts, ctx);
    ctx.check();
  }
}
