// The per-run context handed to the evaluator and to every runtime operation.
//
// Exports:
//   createRunContext({program, ledger, pool, signal, capabilities, adapters,
//                     functions, trace, deadline, clock}) -> ctx
//     ctx has the fields program, ledger, pool, signal, capabilities, adapters,
//     functions, trace, check, step (in this order); the driver adds
//     programSourceHash once the source identity is known. Two more, not
//     enumerable, serve the evaluator's block charging (../eval/blocks.mjs):
//     prepay(n), tick(n) and blocks (the depth of prepaid blocks being run,
//     0 or 1).
//     ctx.tick(n): ctx.check(), counting n steps toward the next clock reading.
//     ctx.check(): an aborted signal throws abortReason(signal); then a clock at
//       or past `deadline` (milliseconds of `clock`, by default now()) fails
//       DEADLINE.
//     ctx.step(n = 1): ctx.check(), then ledger.step(n).
//     ctx.prepay(n): when the budget covers n more steps, the same as step(n)
//       and true; otherwise false with nothing charged (the caller then
//       charges node by node and meets STEP_BUDGET at the exact node).
//       Always false for a ledger that is not charged in place (below) and
//       while node-by-node charging is set.
//   setNodeByNodeCharging(on)   makes every context created afterwards answer
//                               false to prepay: the plain charging the
//                               differential tests compare the blocks with.
//
// The clock is read on the first check of a run and then whenever CLOCK_STEPS
// steps (or checks) have been charged since the last reading that found time
// left; once a reading finds the deadline passed, every later check reads the
// clock again. A charge of n steps counts n, so a large charge reads the clock
// at once. So the deadline is noticed at most CLOCK_STEPS steps after it
// passes, which is within 1 ms in this engine: measured, the benchmark
// programs take 18-38 microseconds (median) for CLOCK_STEPS steps, and the
// Record-heavy stages charged a step at a time (keys, join, toJson over
// thousands of members) run 1,700-2,000 steps per millisecond, 0.15 ms for
// CLOCK_STEPS. Work done after one large charge (a Record copy charges all
// its members at once) runs unchecked as it always did. Cancellation through the
// signal and the budget stay exact: every check tests the signal, and every
// charge the budget. A prepaid block reads the clock when it is paid, so the
// evaluator prepays at most CLOCK_STEPS node steps at once, except for the
// loops of callback stages, which tick the clock as their items go.
//
// A Ledger with a safe-integer bound is charged in place through
// chargedSteps (its limits are a frozen budget record that nothing replaces);
// any other ledger through its step method.

import { abortReason, fail, now } from "../values/diagnostics.mjs";
import { CLOCK_STEPS } from "../values/limits.mjs";
import { Ledger, chargedSteps } from "./ledger.mjs";

const DEADLINE_MESSAGE = "Истёк срок выполнения.";
const NO_SIGNAL = Object.freeze({ aborted: false });

let nodeByNode = false;

export function setNodeByNodeCharging(on) {
  nodeByNode = on === true;
}

export function createRunContext({
  program,
  ledger,
  pool,
  signal,
  capabilities,
  adapters,
  functions,
  trace,
  deadline,
  clock = now,
}) {
  const watched = signal !== null && typeof signal === "object" ? signal : NO_SIGNAL;
  const maxSteps = ledger instanceof Ledger ? ledger.limits.maxSteps : undefined;
  const inPlace = Number.isSafeInteger(maxSteps) && ledger.step === Ledger.prototype.step;
  const blocks = inPlace && !nodeByNode;

  // Steps and checks until the clock is read again (each counts at least one);
  // 0 reads it at the next check.
  let untilClock = 0;
  const readClock = () => {
    if (clock() >= deadline) fail("DEADLINE", DEADLINE_MESSAGE);
    untilClock = CLOCK_STEPS;
  };
  const check = () => {
    if (watched.aborted) throw abortReason(watched);
    untilClock -= 1;
    if (!(untilClock >= 0)) readClock();
  };
  const step = inPlace
    ? (n = 1) => {
        if (watched.aborted) throw abortReason(watched);
        untilClock -= n > 1 ? n : 1;
        if (!(untilClock >= 0)) readClock();
        ledger.steps = chargedSteps(ledger.steps, n, maxSteps);
      }
    : (n = 1) => {
        check();
        ledger.step(n);
      };
  // A check weighing n steps toward the clock: prepaid loops make one every
  // few items.
  const tick = (n) => {
    if (watched.aborted) throw abortReason(watched);
    untilClock -= n;
    if (!(untilClock >= 0)) readClock();
  };
  const prepay = (n) => {
    if (!blocks) return false;
    if (watched.aborted) throw abortReason(watched);
    const next = ledger.steps + n;
    if (next > maxSteps) return false;
    untilClock -= n;
    if (!(untilClock >= 0)) readClock();
    ledger.steps = next;
    return true;
  };
  const ctx = {
    program,
    ledger,
    pool,
    signal,
    capabilities,
    adapters,
    functions,
    trace,
    check,
    step,
  };
  Object.defineProperty(ctx, "prepay", { value: prepay, writable: false, enumerable: false });
  Object.defineProperty(ctx, "tick", { value: tick, writable: false, enumerable: false });
  Object.defineProperty(ctx, "blocks", { value: 0, writable: true, enumerable: false });
  return ctx;
}
