// Calls: the call node (declared functions first, then interfaces, then
// built-ins) and the compiled form of a declared function.
//
// Exports:
//   compileCall(node, unit, kit)        the call node ("choose" is an operator).
//   compiledFunction(fn, program, kit)  -> {call(args, ctx), callAsync(args, ctx) or null,
//                                       stepAndCall(args, ctx), fastCall, steps},
//                                       compiled once per declaration (weakly held);
//                                       stepAndCall is ctx.step() then call, charged
//                                       as one block when the locals and body are
//                                       static: `steps` node steps (else -1), and
//                                       fastCall the invocation once they are paid.
//                                       A function called often enough (64 calls,
//                                       or callback loops of as many items)
//                                       gets generated code (./generated.mjs) in
//                                       place of its closures, where it can.
//   setGenerationThreshold(calls)       the number of calls before generating, for
//                                       functions compiled afterwards (at least 1;
//                                       64 by default).
//   callEach(callee, ctx, count, loop) -> loop(invoke, intLoop), for a callback
//                                       stage whose loop calls invoke(args, ctx) once
//                                       per item, `count` times unless it fails; invoke
//                                       charges the item step and calls `callee`.
//                                       intLoop is null or, in a prepaid loop, the
//                                       callee's generated fold or repeat over bare
//                                       Ints (./generated.mjs), which the loop may
//                                       run instead.
// `kit` is the kernel's helpers (./kernel.mjs).

import { callAdapter } from "../driver/adapter-calls.mjs";
import { fail } from "../values/diagnostics.mjs";
import { typedTransition } from "../values/schemas.mjs";
import { admittedSummary, normalize } from "../values/values.mjs";
import { CLOCK_STEPS } from "../values/limits.mjs";
import { runBlock } from "./blocks.mjs";
import { builtinFor } from "./builtins.mjs";
import { generateFunction } from "./generated.mjs";
import { functionNamed, isNamedType, mapGet } from "./program-info.mjs";

const isSafeInteger = Number.isSafeInteger;

// Calls (or callback items) of a function before its body is generated: a
// program that calls a function a few times never pays for generating it.
// The differential tests lower it to generate at the first call.
let hotCalls = 64;

export function setGenerationThreshold(calls) {
  hotCalls = Math.max(1, calls);
}

// ---- binding to declared types ------------------------------------------------------

// The binding of a typed value to a declared type (typedTransition), prepared
// once per declared type: schema and Result types are verified by
// typedTransition, built-in types re-admitted. A value that already carries
// the type and passes its scalar test is handed on as it is (admission would
// give the same value, and typed values of built-in types are never compared
// by identity); everything else goes through `normalize`.
//
// With `borrowRecords`, a Record that jsonCopy made (frozen at every level,
// known by its admission summary) is handed on too instead of being copied
// afresh: admitting it cannot fail, and no one inside the run can tell the
// copy from its original. The caller asks for it only where the binding
// cannot escape the run uncopied (see `borrowsRecords`).
function binder(program, type, borrowRecords = false) {
  if (program !== null && isNamedType(program, type)) return (item, ctx) => typedTransition(item, type, ctx);
  switch (type) {
    case "Record":
      if (!borrowRecords) break;
      return (item) => {
        const value = item.value;
        if (admittedSummary(value) !== undefined && !Array.isArray(value)) {
          return item.type === "Record" ? item : { value, type: "Record" };
        }
        return { value: normalize(value, "Record"), type: "Record" };
      };
    case "Int":
      return (item) => {
        const value = item.value;
        if (isSafeInteger(value) && value !== 0) return item.type === "Int" ? item : { value, type: "Int" };
        return { value: normalize(value, "Int"), type: "Int" };
      };
    case "Float":
      return (item) => {
        const value = item.value;
        if (typeof value === "number" && value - value === 0) return item.type === "Float" ? item : { value, type: "Float" };
        return { value: normalize(value, "Float"), type: "Float" };
      };
    case "Truth":
      return (item) => {
        const value = item.value;
        if (value === "yes" || value === "no") return item.type === "Truth" ? item : { value, type: "Truth" };
        return { value: normalize(value, "Truth"), type: "Truth" };
      };
  }
  return (item) => ({ value: normalize(item.value, type), type });
}

// Whether the parameters and locals of `fn` may be bound to admitted Records
// without a copy. Inside a call, values are frozen and never compared by
// identity; they leave it only through its result. A result of a built-in
// type is re-admitted by its own binding (Records copied, arrays rebuilt), so
// nothing borrowed reaches the caller. A schema result would carry the very
// Record it was admitted from, so schema- and Result-typed functions copy as
// they always did.
function borrowsRecords(fn, program) {
  return program === null || !isNamedType(program, fn.returnType);
}

// ---- declared functions -------------------------------------------------------------------

const compiledFunctions = new WeakMap();
// Stands in while a function's body is being compiled (a call cycle, which the
// compiler never issues, is then taken as not reaching an adapter).
const COMPILING = Object.freeze({ callAsync: null });

export function compiledFunction(fn, program, kit) {
  let result = compiledFunctions.get(fn);
  if (result === undefined) {
    compiledFunctions.set(fn, COMPILING);
    try {
      result = compileFunction(fn, program, kit);
    } finally {
      compiledFunctions.delete(fn);
    }
    compiledFunctions.set(fn, result);
  }
  return result;
}

function compileFunction(fn, program, kit) {
  const count = fn.params.length;
  const declaredLocals = fn.locals ?? [];
  const scope = new Map();
  fn.params.forEach((param, i) => scope.set(param.name, i));
  declaredLocals.forEach((local, i) => scope.set(local.name, count + i));
  const unit = { program, scope };
  const borrow = borrowsRecords(fn, program);
  const params = fn.params.map((param) => binder(program, param.type, borrow));
  const locals = declaredLocals.map((local) => kit.compiled(local.expression, unit));
  const localRuns = locals.map((local) => local.run);
  const localBinds = declaredLocals.map((local) => binder(program, local.type, borrow));
  const body = kit.compiled(fn.expression, unit);
  const bodyRun = body.run;
  const bindResult = binder(program, fn.returnType);
  const slots = count + locals.length;
  // The node steps of a call's locals and body, when all are static.
  const steps = kit.stepsOver([...locals, body]) - 1;

  // The parameters bound into `env` (a fresh array when null).
  const firstParam = params[0];
  const bind = (args, ctx, env) => {
    if (args.length !== count) fail("FUNCTION_ARGUMENTS", "Неверное число параметров функции.");
    if (env === null) env = new Array(slots);
    if (count === 1) env[0] = firstParam(args[0], ctx);
    else for (let i = 0; i < count; i += 1) env[i] = params[i](args[i], ctx);
    return env;
  };

  // Nothing keeps the environment once a synchronous call returns, so the
  // next call reuses it, except while it is in use further up the stack
  // (recursion) or after a failure. A function with locals gets a fresh one:
  // a local's slot must read as unbound until its binding runs.
  let spare = null;
  // In a prepaid loop (callEach) the clock is ticked every `every` calls, for
  // the CLOCK_STEPS-odd steps they were paid; elsewhere a call checks.
  const every = steps >= 0 ? Math.max(1, Math.floor(CLOCK_STEPS / (steps + 1))) : 1;
  const weight = every * (steps + 1);
  let countdown = every;
  const invoke = (localsAndBody, check, tick) => {
    const localRunsOf = localsAndBody.slice(0, -1);
    const runBody = localsAndBody[localsAndBody.length - 1];
    const localCount = localRunsOf.length;
    return (args, ctx) => {
      const env = bind(args, ctx, spare);
      spare = null;
      if (check) ctx.check();
      else if (tick) {
        countdown -= 1;
        if (countdown === 0) {
          countdown = every;
          ctx.tick(weight);
        }
      }
      for (let i = 0; i < localCount; i += 1) env[count + i] = localBinds[i](localRunsOf[i](env, ctx), ctx);
      const result = bindResult(runBody(env, ctx), ctx);
      if (slots === count) spare = env;
      return result;
    };
  };
  const closureCall = invoke([...localRuns, bodyRun], true, false);
  // Once generated, a call is one block over the locals and the body.
  let generated = null;
  const hot = hotCalls;
  let uses = 0;
  let tried = false;
  const call = (args, ctx) => {
    // A body with a choose charges its node steps itself (./generated.mjs).
    if (generated !== null) return runBlock(ctx, steps >= 0 ? steps : 0, generated.call, closureCall, args);
    if (!tried) warm(1);
    return closureCall(args, ctx);
  };

  // A callback stage's item step and the invocation: with a static body, one
  // block. Its check is the one the block's prepay makes.
  let stepAndCall = (args, ctx) => {
    ctx.step();
    return call(args, ctx);
  };
  // With the item step and the node steps paid: a prepaid loop's invocation.
  let fastCall = null;
  if (steps >= 0 && steps < CLOCK_STEPS) {
    const plain = stepAndCall;
    const fastRuns = [...locals.map((local) => local.fast), body.fast];
    const fast = invoke(fastRuns, false, false);
    stepAndCall = (args, ctx) => runBlock(ctx, steps + 1, fast, plain, args);
    fastCall = invoke(fastRuns, false, true);
  }

  const reaches = body.runAsync !== null || locals.some((local) => local.runAsync !== null);
  const callAsync = reaches
    ? async (args, ctx) => {
        const env = bind(args, ctx, null);
        await null;
        ctx.check();
        for (let i = 0; i < locals.length; i += 1) {
          env[count + i] = localBinds[i](await kit.runEither(locals[i], env, ctx), ctx);
        }
        return bindResult(await kit.runEither(body, env, ctx), ctx);
      }
    : null;
  const callee = { call, callAsync, stepAndCall, fastCall, intLoop: null, steps, warm: null };

  // Counts `calls` more uses; at `hot`, tries once to generate the body and
  // puts its entry points in place of the closures.
  const warm = (calls) => {
    if (tried) return;
    uses += calls;
    if (uses < hot) return;
    tried = true;
    if (steps >= CLOCK_STEPS || callAsync !== null || (program !== null && namesScalar(program))) return;
    const parts = { steps, every, weight, callSite: (node) => callSite(node, program, kit) };
    const entries = generateFunction(fn, unit, parts);
    if (entries === null) return;
    generated = entries;
    if (entries.fast === null) return;
    const plain = callee.stepAndCall;
    callee.stepAndCall = (args, ctx) => runBlock(ctx, steps + 1, entries.fast, plain, args);
    callee.fastCall = entries.fastTick;
    callee.intLoop = entries.intLoop;
  };
  callee.warm = warm;
  return callee;
}

// A schema or Result named like a scalar type would change its bindings.
function namesScalar(program) {
  return ["Int", "Float", "Text", "Truth"].some((type) => isNamedType(program, type));
}

// ---- the call node -------------------------------------------------------------------------

function interfaceOf(program, name) {
  const interfaces = program !== null ? program.interfaces : null;
  return interfaces !== null && typeof interfaces === "object" && Object.hasOwn(interfaces, name) ? interfaces[name] : undefined;
}

function programFunction(program, name) {
  for (const fn of program?.functions ?? []) if (fn.name === name) return fn;
  return undefined;
}

export function compileCall(node, unit, kit) {
  const name = node.name;
  const program = unit !== null ? unit.program : null;
  const args = node.args.map((arg) => kit.compiled(arg, unit));
  const count = args.length;
  const builtin = builtinFor(name);
  const declared = programFunction(program, name);
  const calleeReaches = declared !== undefined && compiledFunction(declared, program, kit).callAsync !== null;
  const adapter = interfaceOf(program, name) !== undefined;
  // The callee is resolved on every call, as callTarget does (written out
  // here: this is the hot path); the last function found is remembered with
  // its compiled form. A callee's body is a block of its own, so the call
  // node's steps are its own and its arguments'.
  let lastFn;
  let lastCall;
  // The argument list: neither a built-in nor a function invocation keeps
  // it once it returns, so the node reuses one list, except while it is in
  // use further up the stack (recursion) or after a failure.
  let spare = null;

  const callWith = (runs, charge) => (env, ctx) => {
    if (charge) ctx.step();
    let values = spare;
    if (values === null) values = new Array(count);
    else spare = null;
    for (let i = 0; i < count; i += 1) values[i] = runs[i](env, ctx);
    const functions = ctx.functions;
    const fn = functions instanceof Map ? functions.get(name) : mapGet(functions, name);
    let result;
    if (fn !== undefined) {
      if (fn !== lastFn) {
        lastCall = compiledFunction(fn, ctx.program, kit).call;
        lastFn = fn;
      }
      result = lastCall(values, ctx);
    } else {
      result = builtinCall(name, builtin, values, ctx);
    }
    spare = values;
    return result;
  };
  const runAsync = adapter || calleeReaches || args.some((arg) => arg.runAsync !== null)
    ? async (env, ctx) => {
        ctx.step();
        const values = new Array(count);
        for (let i = 0; i < count; i += 1) values[i] = await kit.runEither(args[i], env, ctx);
        const fn = functionNamed(ctx, name);
        if (fn !== undefined) {
          const callee = compiledFunction(fn, ctx.program, kit);
          return callee.callAsync !== null ? callee.callAsync(values, ctx) : callee.call(values, ctx);
        }
        const signature = interfaceOf(ctx.program, name);
        if (signature !== undefined) return callAdapter(name, signature, values, ctx);
        return builtin(name, values, ctx);
      }
    : null;
  const steps = kit.stepsOver(args);
  if (steps < 0) return kit.dynamicNode(callWith(args.map((arg) => arg.run), true), runAsync);
  return kit.staticNode(
    callWith(args.map((arg) => arg.run), true),
    callWith(args.map((arg) => arg.fast), false),
    steps,
    runAsync,
  );
}

// The callee of a call named `name` for generated code, resolved on every
// call (functions first, then interfaces, then built-ins) as the call node
// does; the last function found is remembered with its compiled form.
function callTarget(name, builtin, kit) {
  let lastFn;
  let lastCall;
  return (values, ctx) => {
    const functions = ctx.functions;
    const fn = functions instanceof Map ? functions.get(name) : mapGet(functions, name);
    if (fn !== undefined) {
      if (fn !== lastFn) {
        lastCall = compiledFunction(fn, ctx.program, kit).call;
        lastFn = fn;
      }
      return lastCall(values, ctx);
    }
    return builtinCall(name, builtin, values, ctx);
  };
}

// A synchronous call whose name no function has: an interface of that name
// needs the asynchronous evaluator; otherwise the built-in answers.
function builtinCall(name, builtin, values, ctx) {
  const interfaces = ctx.program !== null ? ctx.program.interfaces : null;
  if (interfaces !== null && typeof interfaces === "object" && Object.hasOwn(interfaces, name) && interfaces[name] !== undefined) {
    throw new Error("Adapter call " + name + " requires the asynchronous evaluator");
  }
  return builtin(name, values, ctx);
}

// A call node's invocation with its arguments evaluated, for generated code:
// null when the call may reach an adapter (generated code is synchronous).
function callSite(node, program, kit) {
  const name = node.name;
  if (interfaceOf(program, name) !== undefined) return null;
  const declared = programFunction(program, name);
  if (declared !== undefined && compiledFunction(declared, program, kit).callAsync !== null) return null;
  return callTarget(name, builtinFor(name), kit);
}

// The whole loop of a callback stage is one block when the callee's steps are
// static: count item steps and count invocations, prepaid at once. Its
// invocations tick the clock as they go (see compileFunction). The items count
// toward generating the callee's body.
export function callEach(callee, ctx, count, loop) {
  callee.warm(count);
  if (callee.fastCall === null || ctx.tick === undefined) return loop(callee.stepAndCall, null);
  const fast = () => loop(callee.fastCall, callee.intLoop);
  return runBlock(ctx, count * (callee.steps + 1), fast, () => loop(callee.stepAndCall, null), null);
}
