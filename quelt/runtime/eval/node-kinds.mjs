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

function own(finish) {
  return () => finish;
}

function withCaller(run) {
  return (kit) => (ctx, first, prepared, second) => run(ctx, first, prepared, second, kit.callbackLoop);
}

// The entry of each kind, made when the kind is first met: a run builds only
// the kinds its Program holds.
function entryFor(kind) {
  switch (kind) {
    case "literal": return { children: NONE, functions: NONE, compile: compileLiteral };
    case "ref": return { children: NONE, functions: NONE, compile: compileRef };
    case "array": return { children: null, functions: NONE, compile: compileArray };
    case "record": return { children: null, functions: NONE, compile: compileRecord };
    case "call":
      return {
        children: null,
        functions: NONE,
        compile: (node, unit, kit) => (node.name === "choose" ? compileChoose(node, unit, kit) : compileCall(node, unit, kit)),
      };
    case "unary": return { children: VALUE, functions: NONE, compile: compileUnary };
    case "binary": return { children: OPERANDS, functions: NONE, compile: compileBinary };
    case "sortBy": return callbackStage(arrays.finishSortBy);
    case "filter": return callbackStage(arrays.finishFilter);
    case "each": return callbackStage(arrays.finishEach);
    case "fold": return stagedKind(["array", "initial"], states.foldPrepare, withCaller(states.foldRun), CALLBACK);
    case "repeat": return stagedKind(["count", "initial"], states.repeatPrepare, withCaller(states.repeatRun), CALLBACK);
    case "at": return stagedKind(["array", "index"], arrays.atPrepare, own(arrays.atFinish));
    case "append": return sequenced(["array", "item"], arrays.finishAppend);
    case "concat": return sequenced(OPERANDS, arrays.finishConcat);
    case "slice": return sequenced(["value", "start", "count"], stages.finishSlice);
    case "toText": return sequenced(VALUE, stages.finishToText);
    case "quotient": return sequenced(OPERANDS, stages.integerDivision(true));
    case "remainder": return sequenced(OPERANDS, stages.integerDivision(false));
    case "present": return { children: VALUE, functions: NONE, compile: stages.compileOptional };
    case "require": return { children: VALUE, functions: NONE, compile: stages.compileOptional };
    case "orElse": return { children: ["value", "fallback"], functions: NONE, compile: stages.compileOptional };
    case "withField": return sequenced(["record", "key", "value"], stages.finishWithField);
    case "withoutField": return sequenced(["record", "key"], stages.finishWithoutField);
    case "keys": return sequenced(VALUE, stages.finishKeys);
    case "checkFields": return sequenced(RECORD, stages.finishCheckFields);
    case "toJson": return sequenced(RECORD, stages.finishToJson);
    case "textOp": return sequenced(["value", "argument"], stages.finishTextOp);
    case "parseInt": return sequenced(VALUE, stages.finishParseInt);
    case "parseFloat": return sequenced(VALUE, stages.finishParseFloat);
    case "intBits":
      return {
        children: Object.freeze(["value", "argument"]),
        functions: NONE,
        compile: (node, unit, kit) =>
          kit.sequence(node, unit, Object.hasOwn(node, "argument") ? [node.value, node.argument] : [node.value], stages.finishIntBits),
      };
    case "asSchema": return sequenced(RECORD, stages.finishAsSchema);
    case "schemaField": return sequenced(VALUE, stages.finishSchemaField);
    case "toRecord": return sequenced(VALUE, stages.finishToRecord);
    case "resultValue": return sequenced(VALUE, stages.finishResultValue);
    case "resultMatch":
      return {
        children: VALUE,
        functions: Object.freeze(["ok", "err"]),
        compile: (node, unit, kit) =>
          kit.sequence(node, unit, [node.value], (node, ctx, value) => stages.finishResultMatch(node, ctx, value, kit.invokeFunctionSync)),
      };
    default: return undefined;
  }
}

const entries = new Map();

export function nodeKind(kind) {
  let entry = entries.get(kind);
  if (entry === undefined) {
    entry = entryFor(kind);
    if (entry !== undefined) entries.set(kind, entry);
  }
  return entry;
}
