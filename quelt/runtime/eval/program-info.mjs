// What the evaluator reads from a compiler-issued Program besides the nodes
// themselves: static node types, the declared functions, and which type names
// are schemas or Results.
//
// Exports:
//   staticType(ctx, node)        the node's static type (getExpressionType),
//                                remembered per node for the last Program asked.
//   nodeType(program, node)      the same for a Program at hand.
//   mapGet(table, key)           Map.get, or an own field of a plain record.
//   functionNamed(ctx, name)     the declaration ctx.functions holds, or undefined.
//   isNamedType(program, type)   true for schema names (AST >= 22) and Result
//                                names (AST >= 23).

import { getExpressionType } from "quelt/compiler.mjs";
import { AST_VERSIONS } from "../values/ast-versions.mjs";

export function mapGet(table, key) {
  if (table instanceof Map) return table.get(key);
  return table !== null && typeof table === "object" && Object.hasOwn(table, key) ? table[key] : undefined;
}

export function functionNamed(ctx, name) {
  return mapGet(ctx.functions, name);
}

// Static node types never change once the compiler issued them; each node
// remembers its type for the last Program it was asked about.
const nodeTypes = new WeakMap();

export function staticType(ctx, node) {
  const known = nodeTypes.get(node);
  if (known !== undefined && known.program === ctx.program) return known.type;
  return nodeType(ctx.program, node);
}

export function nodeType(program, node) {
  const known = nodeTypes.get(node);
  if (known !== undefined && known.program === program) return known.type;
  const type = getExpressionType(program, node);
  nodeTypes.set(node, { program, type });
  return type;
}

// Names that are schemas or (from AST version 23) Results: values bound to these
// types go through typedTransition; every other type is re-admitted directly.
const namedTypeSets = new WeakMap();

function namedTypes(program) {
  let names = namedTypeSets.get(program);
  if (names === undefined) {
    names = new Set();
    if (program.version >= AST_VERSIONS.schemas) for (const schema of program.schemas ?? []) names.add(schema.name);
    if (program.version >= AST_VERSIONS.results) for (const result of program.results ?? []) names.add(result.name);
    namedTypeSets.set(program, names);
  }
  return names;
}

export function isNamedType(program, type) {
  return namedTypes(program).has(type);
}
