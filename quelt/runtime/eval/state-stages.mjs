// The state-threading callback stages: fold over an array's items and repeat
// over the indexes 0..count-1, each passing the callback's result on as the
// next state. A container state is measured against its stage's limit after
// every call.
//
// Exports, for the node-kind table (./node-kinds.mjs):
//   foldPrepare, repeatPrepare (ctx, first, node)
//   foldRun, repeatRun (ctx, first, prepared, initial, callbackLoop)
// callbackLoop is the kernel's (see ./array-stages.mjs): loop(invoke, intLoop)
// may run twice (a replayed block), so it keeps its state to itself.

import { FUNCTION_FOLD_LIMITS, FUNCTION_REPEAT_LIMITS } from "quelt/compiler.mjs";
import { fail } from "../values/diagnostics.mjs";
import { canonicalSize, dense, ev, normalize } from "../values/values.mjs";
import { callback, elementType } from "./array-stages.mjs";

function initialState(fn, initial) {
  const type = fn.params[0].type;
  return ev(normalize(initial.value, type), type);
}

// A scalar state is never near the limit (a Text of 65536 UTF-8 bytes has at
// most 6 x 65536 + 2 canonical bytes), so only containers are measured (the
// loops test for one before calling).
function checkState(state, limit, code, message) {
  const value = state.value;
  if (value !== null && typeof value === "object" && canonicalSize(value) > limit) fail(code, message);
}

const FOLD_STATE = ["FOLD_STATE_BYTES", "Полное состояние fold превышает лимит UTF-8."];
const REPEAT_STATE = ["REPEAT_STATE_BYTES", "Полное состояние repeat превышает лимит UTF-8."];

// fold: the array and the callback are checked before the seed is evaluated.
export function foldPrepare(ctx, array, node) {
  dense(array.value, FUNCTION_FOLD_LIMITS.items);
  return callback(ctx, node.name);
}

export function foldRun(ctx, array, fn, initial, callbackLoop) {
  const seed = initialState(fn, initial);
  checkState(seed, FUNCTION_FOLD_LIMITS.stateUtf8Bytes, ...FOLD_STATE);
  const itemType = elementType(array, fn, 1);
  const items = array.value;
  return callbackLoop(fn, ctx, items.length, (invoke, intLoop) => {
    // Int state and items: the whole loop in the callee's generated code.
    if (intLoop != null) return { value: intLoop(seed.value, items, items.length, ctx), type: "Int" };
    let state = seed;
    const args = [state, state];
    for (let i = 0; i < items.length; i += 1) {
      args[0] = state;
      args[1] = { value: items[i], type: itemType };
      state = invoke(args, ctx);
      const value = state.value;
      if (value !== null && typeof value === "object") checkState(state, FUNCTION_FOLD_LIMITS.stateUtf8Bytes, FOLD_STATE[0], FOLD_STATE[1]);
    }
    return state;
  });
}

export function repeatPrepare(ctx, count, node) {
  const times = normalize(count.value, "Int");
  if (times < 0 || times > FUNCTION_REPEAT_LIMITS.iterations) {
    fail("REPEAT_COUNT", "Число повторений repeat выходит за допустимые границы.");
  }
  return { times, fn: callback(ctx, node.name) };
}

export function repeatRun(ctx, count, { times, fn }, initial, callbackLoop) {
  const seed = initialState(fn, initial);
  checkState(seed, FUNCTION_REPEAT_LIMITS.stateUtf8Bytes, ...REPEAT_STATE);
  return callbackLoop(fn, ctx, times, (invoke, intLoop) => {
    // Int state and index: the whole loop in the callee's generated code.
    if (intLoop != null) return { value: intLoop(seed.value, null, times, ctx), type: "Int" };
    let state = seed;
    const args = [state, state];
    for (let index = 0; index < times; index += 1) {
      args[0] = state;
      args[1] = { value: index, type: "Int" };
      state = invoke(args, ctx);
      const value = state.value;
      if (value !== null && typeof value === "object") checkState(state, FUNCTION_REPEAT_LIMITS.stateUtf8Bytes, REPEAT_STATE[0], REPEAT_STATE[1]);
    }
    return state;
  });
}
