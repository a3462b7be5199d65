// The evaluator kernel: compiles each node of a compiler-issued Program once
// into closures and runs them under the run context's charges.
//
// Exports:
//   evaluate(expression, env, ctx)      -> promise of a typed value (general path;
//                                          may meet adapter calls).
//   evaluateSync(expression, env, ctx)  -> typed value, for expressions that cannot
//                                          reach an adapter (the plan says so); the
//                                          same checks, charges and failures in the
//                                          same order, without a promise per node.
//   invokeFunction(fn, args, ctx)       -> promise of a typed value.
//   invokeFunctionSync(fn, args, ctx)   -> typed value (pure functions).
//   reachesAdapter(expression, program) -> Boolean: evaluating it may call an adapter.
//
// `env` is a Map (or a prototype-less record) from name to typed value; a
// function body gets a fresh environment holding only its parameters and
// locals (an array of slots, since the names are known when it is compiled).
// `ctx` is the run context (../driver/context.mjs): program, functions (Map
// name -> declaration), check(), step(n), prepay(n), and what the adapter call
// reads. Contexts without prepay (the tests' own) are charged node by node.
//
// A compiled node is {run, plain, fast, steps, runAsync}:
//   plain(env, ctx)  charges the node's step, evaluates its children (their
//                    `run`) in their fixed order, then does the node's work;
//   steps            for a static node (every child evaluated exactly once,
//                    whatever the values) the number of node steps of its whole
//                    subtree, else -1;
//   fast(env, ctx)   static nodes only: the same work with the node steps of
//                    the subtree already paid; every other charge and check
//                    (per item, per byte, per Record member) is made in place;
//   run(env, ctx)    what a caller invokes: for a static subtree of 2 to
//                    CLOCK_STEPS nodes, a block entry (below), else `plain`;
//   runAsync         null unless the subtree may reach an adapter call: then
//                    the same steps with the children awaited.
// Node kinds other than the operators and calls live in the node-kind table
// (./node-kinds.mjs); their compilers receive KIT, the kernel's helpers.
//
// A block entry (./blocks.mjs) charges the whole subtree's node steps at once
// when the remaining budget covers them and runs `fast`; otherwise `plain`.
// A declared function called often enough runs as generated code instead of
// its closures (./calls.mjs, ./generated.mjs), inside such blocks.

import { fail } from "../values/diagnostics.mjs";
import { CLOCK_STEPS } from "../values/limits.mjs";
import { runBlock } from "./blocks.mjs";
import { callEach, compiledFunction } from "./calls.mjs";
import { nodeKind } from "./node-kinds.mjs";

// ---- public entry points ----------------------------------------------------

export async function evaluate(expression, env, ctx) {
  return runEither(compiled(expression, unitOf(ctx.program)), env, ctx);
}

export function evaluateSync(expression, env, ctx) {
  return compiled(expression, unitOf(ctx.program)).run(env, ctx);
}

export async function invokeFunction(fn, args, ctx) {
  const compiledFn = compiledFunction(fn, ctx.program, KIT);
  return compiledFn.callAsync !== null ? compiledFn.callAsync(args, ctx) : compiledFn.call(args, ctx);
}

export function invokeFunctionSync(fn, args, ctx) {
  return compiledFunction(fn, ctx.program, KIT).call(args, ctx);
}

export function reachesAdapter(expression, program) {
  return compiled(expression, unitOf(program)).runAsync !== null;
}

// A callback stage's loop over `count` items, each charged a step and calling
// `fn` through the invoke(args, ctx) handed to loop(invoke) (see calls.mjs).
function callbackLoop(fn, ctx, count, loop) {
  return callEach(compiledFunction(fn, ctx.program, KIT), ctx, count, loop);
}

function runEither(node, env, ctx) {
  return node.runAsync !== null ? node.runAsync(env, ctx) : node.run(env, ctx);
}

// ---- compilation units ------------------------------------------------------------

// A compilation unit: the Program, and for a function body the slots of its
// parameters and locals (its environment is then an array); derive expressions
// have no scope and read the driver's environment by name.
const units = new WeakMap();

function unitOf(program) {
  if (program === null || typeof program !== "object") return { program: null, scope: null };
  let unit = units.get(program);
  if (unit === undefined) {
    unit = { program, scope: null };
    units.set(program, unit);
  }
  return unit;
}

const compiledNodes = new WeakMap();

function compiled(node, unit) {
  if (node === null || typeof node !== "object") return unknownNode();
  let result = compiledNodes.get(node);
  if (result === undefined) {
    result = compileNode(node, unit);
    compiledNodes.set(node, result);
  }
  return result;
}

function compileNode(node, unit) {
  const kind = node.kind;
  const entry = typeof kind === "string" ? nodeKind(kind) : undefined;
  return entry === undefined ? unknownNode() : entry.compile(node, unit, KIT);
}

function unknownNode() {
  return dynamicNode((env, ctx) => {
    ctx.step();
    return fail("EXPRESSION_KIND", "Неизвестный узел выражения.");
  }, null);
}

// ---- node shapes --------------------------------------------------------------------

// A node whose children depend on the values (a branch, a fallback).
function dynamicNode(run, runAsync) {
  return { run, plain: run, fast: null, steps: -1, runAsync };
}

// A node that evaluates each child exactly once: `steps` node steps in all.
// A block is at most CLOCK_STEPS node steps, so that the clock reading of its
// prepay covers it; a larger static subtree runs its own step and enters its
// children's blocks.
function staticNode(plain, fast, steps, runAsync) {
  const run = steps > 1 && steps <= CLOCK_STEPS ? blockEntry(plain, fast, steps) : plain;
  return { run, plain, fast, steps, runAsync };
}

// The node steps of a node over `kids`, or -1 when one of them is dynamic.
function stepsOver(kids) {
  let steps = 1;
  for (const kid of kids) {
    if (kid.steps < 0) return -1;
    steps += kid.steps;
  }
  return steps;
}

function blockEntry(plain, fast, steps) {
  return (env, ctx) => runBlock(ctx, steps, fast, plain, env);
}

// ---- sequences ----------------------------------------------------------------------------

// Children first, in the listed order, then `finish(node, ctx, ...values)`.
function sequence(node, unit, children, finish) {
  const kids = children.map((child) => compiled(child, unit));
  const steps = stepsOver(kids);
  const runAsync = kids.some((kid) => kid.runAsync !== null) ? sequenceAsync(node, kids, finish) : null;
  const plain = sequenceRun(node, kids.map((kid) => kid.run), finish, true);
  if (steps < 0) return dynamicNode(plain, runAsync);
  return staticNode(plain, sequenceRun(node, kids.map((kid) => kid.fast), finish, false), steps, runAsync);
}

// With `charge`, the node's own step comes first.
function sequenceRun(node, runs, finish, charge) {
  switch (runs.length) {
    case 0:
      return (env, ctx) => {
        if (charge) ctx.step();
        return finish(node, ctx);
      };
    case 1: {
      const a = runs[0];
      return (env, ctx) => {
        if (charge) ctx.step();
        return finish(node, ctx, a(env, ctx));
      };
    }
    case 2: {
      const a = runs[0];
      const b = runs[1];
      return (env, ctx) => {
        if (charge) ctx.step();
        const x = a(env, ctx);
        return finish(node, ctx, x, b(env, ctx));
      };
    }
    default:
      return (env, ctx) => {
        if (charge) ctx.step();
        const values = new Array(runs.length);
        for (let i = 0; i < runs.length; i += 1) values[i] = runs[i](env, ctx);
        return finish(node, ctx, ...values);
      };
  }
}

function sequenceAsync(node, kids, finish) {
  return async (env, ctx) => {
    ctx.step();
    const values = new Array(kids.length);
    for (let i = 0; i < kids.length; i += 1) values[i] = await runEither(kids[i], env, ctx);
    return finish(node, ctx, ...values);
  };
}

// Two children with work between them: first child, prepare(ctx, a, node),
// second child, finish(ctx, a, prepared, b, node).
function staged(node, unit, firstNode, secondNode, prepare, finish) {
  const first = compiled(firstNode, unit);
  const second = compiled(secondNode, unit);
  const stagedRun = (runFirst, runSecond, charge) => (env, ctx) => {
    if (charge) ctx.step();
    const a = runFirst(env, ctx);
    const prepared = prepare(ctx, a, node);
    return finish(ctx, a, prepared, runSecond(env, ctx), node);
  };
  const runAsync = first.runAsync !== null || second.runAsync !== null
    ? async (env, ctx) => {
        ctx.step();
        const a = await runEither(first, env, ctx);
        const prepared = prepare(ctx, a, node);
        return finish(ctx, a, prepared, await runEither(second, env, ctx), node);
      }
    : null;
  const steps = stepsOver([first, second]);
  if (steps < 0) return dynamicNode(stagedRun(first.run, second.run, true), runAsync);
  return staticNode(stagedRun(first.run, second.run, true), stagedRun(first.fast, second.fast, false), steps, runAsync);
}

// The kernel's helpers, handed to the compilers of the node-kind table and of
// calls, which do not import the kernel.
const KIT = Object.freeze({
  compiled,
  sequence,
  staged,
  stepsOver,
  staticNode,
  dynamicNode,
  runEither,
  callbackLoop,
  invokeFunctionSync,
});
