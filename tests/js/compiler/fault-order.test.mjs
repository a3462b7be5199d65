// Which fault a source with several faults reports: the one the compiler
// reaches first. Phases run in order (arguments, lexing, parsing, checking);
// inside a declaration or literal a bound is tested before the token it stands
// on; inside an expression children come before the parent, then the rule's
// own conditions in their written order. Every case breaks two rules, so the
// expected fault is the earlier one, whatever its place in the source.
import { test, assertThrows } from "../harness.mjs";
import { compileModule } from "quelt/compiler.mjs";
import { assertFault, repeat } from "./compile-support.mjs";

// The one adapter the cases may call.
const INTERFACES = { interfaces: { "db.get": { params: ["Text"], result: "Int", effects: [] } } };

// ---- across the phases of compileModule ------------------------------------

// [label, source, code, message, anchor]
const PHASE_CASES = [
  [
    "the whole source is tokenized before anything is parsed",
    "brindlet { input x: Int output x } '",
    "UNSUPPORTED_TOKEN", "Unsupported token \"'\"", "'",
  ],
  [
    "parsing finishes before named annotations are resolved",
    "schema S { a: Int } fn f(x: Nope) -> Int { return 1 } brindlet m { input x: Int output x output x }",
    "DUPLICATE", "Duplicate output x", { text: "x", last: true },
  ],
  [
    "early outputs come before the schema boundary",
    "schema S { a: Int } brindlet m { input s: S output nope }",
    "UNKNOWN_OUTPUT", "Unknown output nope", "nope",
  ],
  [
    "early outputs also run when only a Result is declared",
    "result R: Int fn f() -> Int { return \"x\" } brindlet m { input q: R output nope }",
    "UNKNOWN_OUTPUT", "Unknown output nope", "nope",
  ],
  [
    "schema inputs are all checked before schema outputs",
    "schema S { a: Int } brindlet m { input r: Record derive s: S = r |> asSchema(S) output s input q: S }",
    "SCHEMA_BOUNDARY", "Named schemas cannot be root inputs", "q: S",
  ],
  [
    "the Result boundary comes before the effect function rule",
    "effect fn e() -> Int { return 1 } result R: Int brindlet m { input x: Int input q: R output x }",
    "RESULT_BOUNDARY", "Named Results cannot be root inputs", "q: R",
  ],
  [
    "effect functions are counted in declaration order",
    "effect fn a() -> Int { return 1 } effect fn b(k: Text) -> Int { return db.get(k) + db.get(k) } brindlet m { use db input x: Int output x }",
    "FUNCTION_EFFECT", "Effect function requires one external adapter call", "a()",
  ],
  [
    "every function is type-checked before recursion is looked for",
    "fn f() -> Int { return f() } fn g() -> Int { return 1.5 } brindlet m { input x: Int output x }",
    "TYPE_MISMATCH", "Function g returns Float, declared Int", "1.5",
  ],
  [
    "recursion is refused before any input default is converted",
    "fn f() -> Int { return f() } brindlet m { input x: Int = y output x }",
    "FUNCTION_CYCLE", "Recursive function cycle includes f", "f()",
  ],
  [
    "input defaults are checked before derives written above them",
    "brindlet m { derive d: Int = 1.5 input x: Int = 2.5 output x }",
    "TYPE_MISMATCH", "Default for x is Float, declared Int", "2.5",
  ],
  [
    "a default naming another input is not a literal, whatever the name",
    "brindlet m { input x: Int = nope output x }",
    "DEFAULT_LITERAL", "Input default must contain only literals, arrays or Records of literals", "nope",
  ],
  [
    "derives are checked in declaration order, not dependency order",
    "brindlet m { input x: Int derive a: Int = b + t derive b: Int = zz output a }",
    "UNKNOWN_REFERENCE", "Unknown reference t", { text: "t derive", nth: 2 },
  ],
  [
    "unknown outputs are found before derive cycles",
    "brindlet m { derive a: Int = b derive b: Int = a output nope }",
    "UNKNOWN_OUTPUT", "Unknown output nope", "nope",
  ],
  [
    "a derive cycle names the derive met again on the active path",
    "brindlet m { input x: Int derive a: Int = b + x derive b: Int = c derive c: Int = b output a }",
    "DERIVE_CYCLE", "Derive dependency cycle includes b", "b: Int",
  ],
  [
    "pure function bodies are refused adapter calls at check time",
    "fn f(k: Text) -> Int { return db.get(k) } brindlet m { use db input x: Int output x }",
    "FUNCTION_EFFECT", "Pure functions cannot call external adapters", "db.get",
  ],
];

test("the first fault wins across the phases of compileModule", () => {
  for (const [label, source, code, message, at] of PHASE_CASES) {
    try {
      assertFault(source, { code, message, at }, INTERFACES);
    } catch (error) {
      error.message = `${label}: ${error.message}`;
      throw error;
    }
  }
});

test("argument faults come before any source fault", () => {
  // the interfaces option is read before the source is refused, and a bad
  // source type wins over bad interfaces
  let reads = 0;
  const options = {
    get interfaces() {
      reads += 1;
      return [];
    },
  };
  assertThrows(() => compileModule(12, options), { type: TypeError, message: "source must be a string" });
  if (reads !== 1) throw new Error(`interfaces read ${reads} times before the source check`);
  // the source limit comes before the interfaces, which come before lexing
  assertFault("'".repeat(65537), { code: "SOURCE_LIMIT", message: "Source limit is 65536 UTF-8 bytes", at: 0 }, { interfaces: null });
  assertFault("'", { code: "INTERFACES", message: "interfaces must be a plain object", at: 0 }, { interfaces: null });
});

// ---- inside declarations, literals and stage arguments ---------------------

const OK = "brindlet m { input x: Int output x }";

// [source, code, message, anchor]
const DECLARATION_CASES = [
  // bounds come before the trailing-comma and key checks
  [`schema S { ${repeat(256, (i) => `k${i}: Int`, ", ")}, } ${OK}`, "SCHEMA_LIMIT", "Schema field limit is 256", "} brindlet"],
  [`brindlet m { input x: Int derive d: Record = {${repeat(256, (i) => `k${i}: 1`, ", ")},} output x }`, "RECORD_FIELD_LIMIT", "Record literal field limit is 256", "} output"],
  [`brindlet m { input x: Int derive d: Int = choose(${repeat(16, () => "1", ", ")},) output x }`, "ARGUMENT_LIMIT", "Call argument limit is 16", ") output"],
  [`fn f(${repeat(16, (i) => `p${i}: Int`, ", ")},) -> Int { return 1 } ${OK}`, "PARAMETER_LIMIT", "Parameter limit is 16", ") ->"],
  [`fn f() -> Int { ${repeat(16, (i) => `let l${i}: Int = 1;`)} let 5 } ${OK}`, "FUNCTION_LOCAL_LIMIT", "Local declaration limit is 16", "5 }"],
  [`${repeat(16, (i) => `result R${i}: Int`)} result Unknown: Int ${OK}`, "RESULT_LIMIT", "Result limit is 16", "Unknown"],
  [`${repeat(16, (i) => `schema S${i} { a: Int }`)} schema 7 ${OK}`, "SCHEMA_LIMIT", "Schema limit is 16", "7 brindlet"],
  [`${repeat(64, (i) => `fn f${i}() -> Int { return 1 }`)} fn sum() ${OK}`, "FUNCTION_LIMIT", "Function limit is 64", "sum"],
  // an input or derive name is checked after its type has been read, and the
  // count after the duplicate check
  ["brindlet m { input x: Int input x: Shape output x }", "TYPE", "Expected Int, Float, Text, Truth, or Record type", "Shape"],
  [`brindlet m { ${repeat(256, (i) => `input x${i}: Int`)} input x0: Int output x0 }`, "DUPLICATE", "Duplicate input or derive x0", { text: "x0", nth: 2 }],
  [`brindlet m { ${repeat(256, (i) => `input x${i}: Int`)} input y: Int = output x0 }`, "INPUT_LIMIT", "Input limit is 256", "y:"],
  [`brindlet m { input x: Int ${repeat(256, (i) => `derive d${i}: Int = x`)} derive e: Int 5 output x }`, "DERIVE_LIMIT", "Derive limit is 256", "e:"],
  // a duplicate parameter written without its colon reports the colon
  [`fn f(a: Int, a Int) -> Int { return 1 } ${OK}`, "SYNTAX", "Expected :, received Int", "Int) "],
  [`fn f(a: Int, a: Shape) -> Int { return 1 } ${OK}`, "DUPLICATE", "Duplicate parameter a", { text: "a:", nth: 2 }],
  [`fn f(a: Int) -> Int { let a = 1; return 1 } ${OK}`, "DUPLICATE", "Duplicate parameter or local a", "a = 1"],
  [`result R: Int result R Int ${OK}`, "DUPLICATE", "Duplicate or reserved Result R", { text: "R Int" }],
  [`fn R() -> Int { return 1 } result R: Int ${OK}`, "DUPLICATE", "Duplicate or reserved Result R", "R: Int"],
  [`result len: Int ${OK}`, "DUPLICATE", "Duplicate or reserved Result len", "len"],
  [`schema S { a: Int, a Int } ${OK}`, "DUPLICATE", "Duplicate schema field key", { text: "a Int" }],
  [`schema S { "a": Int, a: Text } ${OK}`, "DUPLICATE", "Duplicate schema field key", "a: Text"],
  [`schema S { 1: Int } ${OK}`, "SCHEMA_FIELD", "Schema keys require a bounded identifier or literal Text", "1:"],
  [`schema S { a: Int? } ${OK}`, "SCHEMA_FIELD_TYPE", "Schema fields require one required reader domain", "Int?"],
  [`schema S { a: [Int] } ${OK}`, "SCHEMA_FIELD_TYPE", "Schema fields require one required reader domain", "[Int]"],
  [`schema S { a: Int[ } ${OK}`, "SYNTAX", "Expected ], received }", "} brindlet"],
  // static references and callbacks
  [`result R: Int brindlet m { input x: Int derive d: R = x |> ok(R[0]) output x }`, "IDENTIFIER", "Static metadata requires one bare identifier", "[0]"],
  [`result R: Int fn a(x: Int) -> Int { return x } brindlet m { input x: Int derive d: Int = x |> ok(R) |> match(a a) output x }`, "SYNTAX", "Expected ,, received a", "a) output"],
  ["brindlet m { input x: Int derive d: Int = x |> ok(Int) output x }", "IDENTIFIER", "Expected a non-reserved identifier", "Int) output"],
  ["brindlet m { input x: Int derive d: Int = x |> not() output x }", "IDENTIFIER", "Expected a non-reserved identifier", "not"],
  ["brindlet m { input xs: Int[] derive d: Int[] = xs |> keep(> x) output xs }", "SYNTAX", "Expected numeric literal", "x) output"],
  ["brindlet m { input xs: Int[] derive d: Int[] = xs |> take(- -1) output xs }", "SYNTAX", "Expected numeric literal", "-1"],
  ["brindlet m { input r: Record derive d: Record = r |> checkFields({a: \"Int\"}, 1) output r }", "SYNTAX", "Expected ), received ,", ", 1"],
];

test("check order inside declarations, literals and stage arguments", () => {
  for (const [source, code, message, at] of DECLARATION_CASES) assertFault(source, { code, message, at });
});

// ---- inside one expression ---------------------------------------------------

const PRELUDE = [
  "result R: Int",
  "schema P { name: Text }",
  "fn one(x: Int) -> Int { return x }",
  "fn pair(s: Int, x: Int) -> Int { return s }",
  "fn single(s: Int) -> Int { return s }",
  "fn toFloat(s: Float, x: Int) -> Int { return x }",
  "fn onText(x: Text) -> Int { return 1 }",
  "fn okInt(x: Int) -> Int { return x }",
  "fn okBad(x: Int) -> Int? { return x }",
  "fn errText(x: Text) -> Int { return 1 }",
  "effect fn fetch(k: Text) -> Int { return db.get(k) }",
].join("\n");

const INPUTS =
  "input i: Int input f: Float input t: Text input b: Truth input r: Record input xs: Int[] " +
  "input oi: Int? input ob: Truth?";

// Locals `res` (a Result) and `p` (a schema value) are derives so that the
// expressions under test can use them.
function moduleWith(expression) {
  return `${PRELUDE}\nbrindlet m { use db ${INPUTS} derive res: R = i |> ok(R) derive p: P = r |> asSchema(P) derive d: Int = ${expression} output i }`;
}

// [expression, code, message, anchor text inside the expression (default: its start)]
const EXPRESSION_CASES = [
  // operators: children first, then noResult, then the operator's own rule
  ["res + zz", "UNKNOWN_REFERENCE", "Unknown reference zz", "zz"],
  ["res and b", "RESULT_TYPE", "Named Result is forbidden in this operation", "and"],
  ["not res", "RESULT_TYPE", "Named Result is forbidden in this operation", "not"],
  ["t + res", "RESULT_TYPE", "Named Result is forbidden in this operation", "+"],
  ["res == res", "RESULT_TYPE", "Named Result is forbidden in this operation", "=="],
  // a record refuses Results over all fields before it looks for schema values
  ["len({a: p, b: res} |> keys())", "RESULT_TYPE", "Named Result is forbidden in this operation", "{"],
  ["len({a: p, b: 1} |> keys())", "TYPE_MISMATCH", "Record fields cannot implicitly erase a named schema", "{"],
  // an array applies every rule to one item before it checks the next
  ["len([unknown, res])", "TYPE_MISMATCH", "Array items must be known primitive values or Records", "["],
  ["len([1, \"a\", res])", "TYPE_MISMATCH", "Array elements must have compatible types", "["],
  ["len([res, unknown])", "RESULT_TYPE", "Named Result is forbidden in this operation", "["],
  // builtins: arguments, then the count, then noResult, then the type rule
  ["sum(zz, res)", "UNKNOWN_REFERENCE", "Unknown reference zz", "zz"],
  ["sum(res, res)", "TYPE_MISMATCH", "sum expects 1 arguments", "sum"],
  ["take(res, 1.5) |> sum()", "RESULT_TYPE", "Named Result is forbidden in this operation", "take"],
  ["choose(res, 1, 2)", "TYPE_MISMATCH", "choose expects 4 arguments", "choose"],
  ["choose(i, res, 1, 2)", "TYPE_MISMATCH", "choose first argument must be Truth", "choose"],
  ["len(choose(b, res, p, p) |> field(\"name\"))", "RESULT_TYPE", "choose requires three identical Result branches", "choose"],
  // module functions: arguments, existence, count, then each argument in order
  ["nosuch(zz)", "UNKNOWN_REFERENCE", "Unknown reference zz", "zz"],
  ["pair(1.5)", "TYPE_MISMATCH", "pair expects 2 arguments", "pair"],
  ["pair(t, 1.5)", "TYPE_MISMATCH", "Argument 1 of pair requires Int, received Text", "pair"],
  ["pair(1, oi)", "TYPE_MISMATCH", "Argument 2 of pair requires Int, received Int?", "pair"],
  // adapter calls: use, declaration, count, argument types
  ["nope.get(1)", "MISSING_USE", "External call nope.get requires use nope", "nope"],
  ["db.put(1)", "UNKNOWN_CALL", "Unknown adapter interface db.put", "db"],
  ["db.get(1, 2)", "TYPE_MISMATCH", "db.get expects 1 arguments", "db"],
  ["db.get(1)", "TYPE_MISMATCH", "Argument 1 of db.get requires Text, received Int", "db"],
  // Result stages
  ["i |> ok(Q) |> match(okInt, errText)", "RESULT_UNKNOWN", "Unknown Result Q", "ok"],
  ["zz |> ok(Q) |> match(okInt, errText)", "UNKNOWN_REFERENCE", "Unknown reference zz", "zz"],
  ["t |> ok(R) |> match(okInt, errText)", "TYPE_MISMATCH", "ok requires Int, received Text", "ok"],
  ["i |> err(R) |> match(okInt, errText)", "TYPE_MISMATCH", "err requires Text, received Int", "err"],
  ["i |> match(nosuch, fetch)", "RESULT_TYPE", "match requires a known Result", "match"],
  ["res |> match(nosuch, fetch)", "UNKNOWN_CALL", "Unknown source callback nosuch", "match"],
  ["res |> match(okInt, fetch)", "FUNCTION_EFFECT", "Effect function cannot be used in a pure function or handler", "match"],
  ["res |> match(okBad, nosuch)", "TYPE_MISMATCH", "match callback okBad requires exactly Int and one required old result domain", "match"],
  ["res |> match(errText, okInt)", "TYPE_MISMATCH", "match callback errText requires exactly Int and one required old result domain", "match"],
  ["res |> match(okInt, okInt)", "TYPE_MISMATCH", "match callback okInt requires exactly Text and one required old result domain", "match"],
  // bit operations refuse Results in either operand before the Int rule
  ["f |> bitAnd(res)", "RESULT_TYPE", "Named Result is forbidden in this operation", "bitAnd"],
  ["i |> shiftLeft(oi)", "TYPE_MISMATCH", "Int bit operations require known nonoptional Int operands", "shiftLeft"],
  // schemas and records
  ["len(f |> asSchema(Q) |> field(\"name\"))", "TYPE_MISMATCH", "asSchema requires a known nonoptional Record", "asSchema"],
  ["len(r |> asSchema(Q) |> field(\"name\"))", "SCHEMA_REFERENCE", "Unknown schema Q", "asSchema"],
  ["len(r |> field(\"name\"))", "TYPE_MISMATCH", "field requires a named schema value", "field"],
  ["len(p |> field(\"age\"))", "SCHEMA_FIELD", "Schema P has no declared field \"age\"", "field"],
  ["len(res |> withField(\"k\", p) |> keys())", "TYPE_MISMATCH", "withField cannot implicitly erase a named schema", "withField"],
  ["len(res |> withField(\"k\", 1) |> keys())", "RESULT_TYPE", "Named Result is forbidden in this operation", "withField"],
  ["len(t |> withField(\"k\", res) |> keys())", "TYPE_MISMATCH", "withField requires known nonoptional Record and Text", "withField"],
  ["len(r |> withField(\"k\", res) |> keys())", "RESULT_TYPE", "Named Result is forbidden in this operation", "withField"],
  ["len(t |> withoutField(res) |> keys())", "RESULT_TYPE", "Named Result is forbidden in this operation", "withoutField"],
  // text: noResult over receiver and argument before the exact-type rule
  ["len(i |> split(res))", "RESULT_TYPE", "Named Result is forbidden in this operation", "split"],
  ["len(t |> slice(f, res))", "RESULT_TYPE", "Named Result is forbidden in this operation", "slice"],
  ["i |> quotient(res)", "RESULT_TYPE", "Named Result is forbidden in this operation", "quotient"],
  // optional data: the receiver rule comes before the fallback's own checks
  ["len(ob |> orElse(res))", "TYPE_MISMATCH", "orElse requires known Optional DATA; scalar Truth is excluded", "orElse"],
  ["oi |> orElse(res)", "RESULT_TYPE", "Named Result is forbidden in this operation", "orElse"],
  ["oi |> orElse(zz)", "UNKNOWN_REFERENCE", "Unknown reference zz", "zz"],
  ["oi |> orElse(oi)", "TYPE_MISMATCH", "orElse fallback requires nonoptional Int, received Int?", "orElse"],
  // arrays: receiver rules come before the item or index
  ["i |> append(res) |> sum()", "TYPE_MISMATCH", "append requires a known nonoptional primitive or Record array", "append"],
  ["xs |> append(res) |> sum()", "RESULT_TYPE", "Named Result is forbidden in this operation", "append"],
  ["i |> at(res)", "TYPE_MISMATCH", "at requires a known nonoptional primitive or Record array", "at"],
  ["xs |> concat(res) |> sum()", "RESULT_TYPE", "Named Result is forbidden in this operation", "concat"],
  ["[] |> concat(xs) |> sum()", "TYPE_MISMATCH", "concat requires a known nonoptional primitive or Record array receiver", "concat"],
  // callbacks: receiver, then the function, then the Result guard, the
  // signature, the state rules and last the element rule
  ["i |> filter(nosuch) |> sum()", "TYPE_MISMATCH", "filter requires a known nonoptional primitive or Record array", "nosuch"],
  ["xs |> each(nosuch) |> sum()", "UNKNOWN_CALL", "Unknown source callback nosuch", "nosuch"],
  ["xs |> each(fetch) |> sum()", "FUNCTION_EFFECT", "Effect function cannot be used in a pure function or handler", "fetch"],
  ["xs |> fold(single, res)", "TYPE_MISMATCH", "fold requires exactly two callback parameters and an ordinary item domain", "single"],
  ["xs |> fold(pair, res)", "RESULT_TYPE", "Named Result is forbidden in this operation", "pair"],
  ["i |> repeat(single, res)", "TYPE_MISMATCH", "repeat requires exactly two callback parameters and an Int index", "single"],
  ["xs |> fold(toFloat, t)", "TYPE_MISMATCH", "fold callback toFloat result must exactly match state type Float", "toFloat"],
  ["xs |> fold(pair, t)", "TYPE_MISMATCH", "fold callback pair seed requires Int, received Text", "pair"],
  ["[1.5] |> fold(pair, 0)", "TYPE_MISMATCH", "fold callback pair item requires Int, received Float", "pair"],
  ["[\"a\"] |> each(one) |> sum()", "TYPE_MISMATCH", "each callback one requires Int, received Text", "one"],
  ["xs |> sortBy(onText) |> sum()", "TYPE_MISMATCH", "sortBy callback onText requires Text, received Int", "onText"],
];

test("the first rule an expression breaks is the one reported", () => {
  for (const [expression, code, message, anchor] of EXPRESSION_CASES) {
    const source = moduleWith(expression);
    const start = source.lastIndexOf(expression);
    const at = anchor === undefined ? start : start + expression.indexOf(anchor);
    assertFault(source, { code, message, at }, INTERFACES);
  }
});
