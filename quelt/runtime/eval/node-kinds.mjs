// The node-kind table: for every kind of expression node the compiler issues,
// the fields holding its child expressions (in evaluation order), the fields
// naming functions it calls back, and how the evaluator compiles it. The
// evaluator kernel dispatches on it and the plans walk programs by it
// (../driver/plans.mjs). The compiler keeps its own list of node kinds; this is
// the runtime's copy.
//
// Exports:
//   nodeKind(kind) -> {children, functions, compile(node, unit, kit)} or undefined.
// `children` of call, array and record are held in lists (args, items,
// fields[].expression) and are null here; the walkers treat those three
// themselves. intBits "not" has no `argument`.

import * as arrays from "./array-stages.mjs";
import * as states from "./state-stages.mjs";
import { compileCall } from "./calls.mjs";
import { compileArray, compileBinary, compileChoose, compileLiteral, compileRecord, compileRef, compileUnary } from "./operators.mjs";
import * as stages from "./value-stages.mjs";

const NONE = Object.freeze([]);
const VALUE = Object.freeze(["value"]);
const RECORD = Object.freeze(["record"]);
const ARRAY = Object.freeze(["array"]);
const OPERANDS = Object.freeze(["left", "right"]);
const CALLBACK = Object.freeze(["name"]);

// A kind whose children are evaluated in order, then `finish(node, ctx, ...values)`.
function sequenced(children, finish) {
  const compile = (node, unit, kit) => kit.sequence(node, unit, children.map((field) => node[field]), finish);
  return { children, functions: NONE, compile };
}

// A callback stage over one array: `finish(node, ctx, array, caller)`.
function callbackStage(finish) {
  return {
    children: ARRAY,
    functions: CALLBACK,
    compile: (node, unit, kit) => kit.sequence(node, unit, [node.array], (node, ctx, array) => finish(node, ctx, array, kit.callbackLoop)),
  };
}

// Two children with `prepare` between them (see the kernel's `staged`).
function stagedKind(children, prepare, finish, functions = NONE) {
  return {
    children,
    functions,
    compile: (node, unit, kit) => kit.staged(node, unit, node[children[0]], node[children[1]], prepare, finish(kit)),
  };
}

// quotient and remainder; over two Int-throughout operands also intFast (see
// operators.mjs), with the same check and failures.
function divisionKind(quotient) {
  const finish = stages.integerDivision(quotient);
  return {
    children: OPERANDS,
    functions: NONE,
    compile: (node, unit, kit) => {
      const result = kit.sequence(node, unit, [node.left, node.right], finish);
      const left = kit.compiled(node.left, unit).intFast;
      const right = kit.compiled(node.right, unit).intFast;
      if (left !== undefined && right !== undefined) {
        result.intFast = (env, ctx) => {
          const x = left(env, ctx);
          const y = right(env, ctx);
          ctx.check();
          return stages.intDivision(quotient, x, y);
        };
      }
      return result;
    },
  };
}

function own(finish) {
  return () => finish;
}

function withCaller(run) {
  return (kit) => (ctx, first, prepared, second) => run(ctx, first, prepared, second, kit.callbackLoop);
}

function buildTable() {
  return {
    literal: { children: NONE, functions: NONE, compile: compileLiteral },
    ref: { children: NONE, functions: NONE, compile: compileRef },
    array: { children: null, functions: NONE, compile: compileArray },
    record: { children: null, functions: NONE, compile: compileRecord },
    call: {
      children: null,
      functions: NONE,
      compile: (node, unit, kit) => (node.name === "choose" ? compileChoose(node, unit, kit) : compileCall(node, unit, kit)),
    },
    unary: { children: VALUE, functions: NONE, compile: compileUnary },
    binary: { children: OPERANDS, functions: NONE, compile: compileBinary },

    sortBy: callbackStage(arrays.finishSortBy),
    filter: callbackStage(arrays.finishFilter),
    each: callbackStage(arrays.finishEach),
    fold: stagedKind(["array", "initial"], states.foldPrepare, withCaller(states.foldRun), CALLBACK),
    repeat: stagedKind(["count", "initial"], states.repeatPrepare, withCaller(states.repeatRun), CALLBACK),
    at: stagedKind(["array", "index"], arrays.atPrepare, own(arrays.atFinish)),
    append: sequenced(["array", "item"], arrays.finishAppend),
    concat: sequenced(OPERANDS, arrays.finishConcat),

    slice: sequenced(["value", "start", "count"], stages.finishSlice),
    toText: sequenced(VALUE, stages.finishToText),
    quotient: divisionKind(true),
    remainder: divisionKind(false),
    present: { children: VALUE, functions: NONE, compile: stages.compileOptional },
    require: { children: VALUE, functions: NONE, compile: stages.compileOptional },
    orElse: { children: ["value", "fallback"], functions: NONE, compile: stages.compileOptional },
    withField: sequenced(["record", "key", "value"], stages.finishWithField),
    withoutField: sequenced(["record", "key"], stages.finishWithoutField),
    keys: sequenced(VALUE, stages.finishKeys),
    checkFields: sequenced(RECORD, stages.finishCheckFields),
    toJson: sequenced(RECORD, stages.finishToJson),
    textOp: sequenced(["value", "argument"], stages.finishTextOp),
    parseInt: sequenced(VALUE, stages.finishParseInt),
    parseFloat: sequenced(VALUE, stages.finishParseFloat),
    intBits: {
      children: Object.freeze(["value", "argument"]),
      functions: NONE,
      compile: (node, unit, kit) =>
        kit.sequence(node, unit, Object.hasOwn(node, "argument") ? [node.value, node.argument] : [node.value], stages.finishIntBits),
    },
    asSchema: sequenced(RECORD, stages.finishAsSchema),
    schemaField: sequenced(VALUE, stages.finishSchemaField),
    toRecord: sequenced(VALUE, stages.finishToRecord),
    resultValue: sequenced(VALUE, stages.finishResultValue),
    resultMatch: {
      children: VALUE,
      functions: Object.freeze(["ok", "err"]),
      compile: (node, unit, kit) =>
        kit.sequence(node, unit, [node.value], (node, ctx, value) => stages.finishResultMatch(node, ctx, value, kit.invokeFunctionSync)),
    },
  };
}

// Built on first use: a request that runs no Program never needs it.
let table = null;

export function nodeKind(kind) {
  table ??= buildTable();
  return Object.hasOwn(table, kind) ? table[kind] : undefined;
}
