// The language's reserved words and builtin calls: the one table the lexer
// (token flags), the checker (call rules) and the stage catalogue (keep / map
// operators) read.
//
//   KEYWORDS        read-only Set of the 18 reserved words
//   BUILTIN_CALLS   frozen record: builtin call name -> {family, arity, operator}
//                   (the entries are not frozen; nothing hands them out)
//                   family: "sum", "len", "choose", "take", "keep", "map",
//                   "hasField" or "read" (the record readers, returning
//                   RECORD_READ_TYPES[name]); operator: the comparison of a
//                   keep builtin or the arithmetic of a map builtin, else null
//   BUILTINS        read-only Set of the 24 builtin call names
//   operatorBuiltins(family) -> frozen record operator -> builtin name, for
//                   the "keep" and "map" stages
import { RECORD_READ_TYPES } from "./limits.mjs";

// A Set whose mutators throw, so shared word lists cannot be changed by users.
function readOnlySet(values) {
  const set = new Set(values);
  const refuse = () => {
    throw new TypeError("Set is read-only");
  };
  Object.defineProperties(set, {
    add: { value: refuse },
    delete: { value: refuse },
    clear: { value: refuse },
  });
  return Object.freeze(set);
}

export const KEYWORDS = readOnlySet([
  "fn", "return", "brindlet", "use", "input", "derive", "output",
  "yes", "no", "unknown", "not", "and", "or",
  "Int", "Float", "Text", "Truth", "Record",
]);

// The entries are read only inside the compiler, so only the table itself is
// frozen: two dozen more freezes would be paid by every load of the unit.
const call = (family, arity, operator = null) => ({ family, arity, operator });

export const BUILTIN_CALLS = Object.freeze({
  __proto__: null,
  sum: call("sum", 1),
  len: call("len", 1),
  choose: call("choose", 4),
  take: call("take", 2),
  keepGt: call("keep", 2, ">"),
  keepGe: call("keep", 2, ">="),
  keepLt: call("keep", 2, "<"),
  keepLe: call("keep", 2, "<="),
  keepEq: call("keep", 2, "=="),
  keepNe: call("keep", 2, "!="),
  mapAdd: call("map", 2, "+"),
  mapSub: call("map", 2, "-"),
  mapMul: call("map", 2, "*"),
  hasField: call("hasField", 2),
  ...Object.fromEntries(Object.keys(RECORD_READ_TYPES).map((name) => [name, call("read", 2)])),
});

export const BUILTINS = readOnlySet(Object.keys(BUILTIN_CALLS));

export function operatorBuiltins(family) {
  const choices = { __proto__: null };
  for (const name of BUILTINS) {
    const builtin = BUILTIN_CALLS[name];
    if (builtin.family === family) choices[builtin.operator] = name;
  }
  return Object.freeze(choices);
}
