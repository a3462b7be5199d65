// The run context's step and check with a real Ledger: the order of the three
// tests, the budget charge (which the context performs in place for a Ledger)
// and the clock read at least every 256 charged steps.
import { test, assert, assertEqual, assertThrows } from "../harness.mjs";
import { RuntimeDiagnostic } from "../../../quelt/runtime/values/diagnostics.mjs";
import { createRunContext } from "../../../quelt/runtime/driver/context.mjs";
import { Ledger } from "../../../quelt/runtime/driver/ledger.mjs";

const CANCELLED = { type: RuntimeDiagnostic, code: "CANCELLED", message: "Выполнение отменено." };
const DEADLINE = { type: RuntimeDiagnostic, code: "DEADLINE", message: "Истёк срок выполнения." };
const STEP_BUDGET = { type: RuntimeDiagnostic, code: "STEP_BUDGET", message: "Исчерпан общий бюджет шагов." };
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

function runContext({ ledger, signal = new AbortController().signal, deadline = Infinity }) {
  return createRunContext({
    program: {},
    ledger,
    pool: null,
    signal,
    capabilities: new Set(),
    adapters: {},
    functions: new Map(),
    trace: [],
    deadline,
  });
}

function abortedSignal() {
  const controller = new AbortController();
  controller.abort(new Error("stop"));
  return controller.signal;
}

// Outcome of one charge: the failure code or "ok", and the steps afterwards.
function outcome(charge, ledger) {
  try {
    charge();
    return `ok ${ledger.steps}`;
  } catch (error) {
    return `${error.code} ${ledger.steps}`;
  }
}

test("step tests cancellation, then the deadline, then the budget", () => {
  const cases = [
    { signal: abortedSignal(), deadline: -1, steps: 5, expected: CANCELLED },
    { deadline: -1, steps: 5, expected: DEADLINE },
    { steps: 5, expected: STEP_BUDGET },
  ];
  for (const { signal, deadline, steps, expected } of cases) {
    const ledger = new Ledger({ maxSteps: 5 });
    ledger.steps = steps;
    const ctx = runContext({ ledger, signal, deadline });
    assertThrows(() => ctx.step(), expected);
    if (expected === STEP_BUDGET) ctx.step(0);
    else assertThrows(() => ctx.step(0), expected, "step(0) still checks");
    assertEqual(ledger.steps, 5, `${expected.code} charges nothing`);
  }
});

test("step charges a Ledger exactly as Ledger.step does", () => {
  // [steps before, maxSteps, n]
  const cases = [
    [0, 10, undefined],
    [9, 10, 1],
    [10, 10, 1],
    [10, 10, 0],
    [0, 10, 11],
    [0, 10, 10],
    [0, 0, undefined],
    [0, 0, 0],
    [3, 10, 1.5],
    [3, 10, NaN],
    [3, 10, -1],
    [MAX_SAFE, Infinity, 1],
    [MAX_SAFE - 1, Infinity, 1],
    [MAX_SAFE, MAX_SAFE, 0],
    [MAX_SAFE, MAX_SAFE, 1],
    [MAX_SAFE - 1, MAX_SAFE, 1],
    [MAX_SAFE - 1, MAX_SAFE, 2],
  ];
  for (const [steps, maxSteps, n] of cases) {
    const direct = new Ledger({ maxSteps });
    const charged = new Ledger({ maxSteps });
    direct.steps = steps;
    charged.steps = steps;
    const ctx = runContext({ ledger: charged });
    const label = `steps ${steps}, maxSteps ${maxSteps}, n ${n}`;
    assertEqual(outcome(() => ctx.step(n), charged), outcome(() => direct.step(n), direct), label);
  }
  const ledger = new Ledger({ maxSteps: 10 });
  const ctx = runContext({ ledger });
  for (let i = 0; i < 10; i += 1) ctx.step();
  assertThrows(() => ctx.step(), STEP_BUDGET);
  assertEqual(ledger.steps, 10);
});

test("a ledger with its own step method is charged through it", () => {
  const charges = [];
  class CountingLedger extends Ledger {
    step(n) {
      charges.push(n);
    }
  }
  const own = new Ledger({ maxSteps: 0 });
  own.step = (n) => charges.push(`own ${n}`);
  runContext({ ledger: new CountingLedger({ maxSteps: 0 }) }).step(3);
  runContext({ ledger: own }).step();
  assertEqual(charges.join(","), "3,own 1");
});

test("the deadline is noticed within 256 charged steps of passing", () => {
  // A clock the test moves: the deadline passes at a chosen charge, and the
  // charge that fails must follow within the clock interval.
  for (const operation of ["step", "check", "prepay"]) {
    for (const passAt of [0, 1, 255, 256, 257, 1000]) {
      let time = 0;
      const ledger = new Ledger({ maxSteps: MAX_SAFE });
      const ctx = createRunContext({
        program: {}, ledger, pool: null, signal: new AbortController().signal, capabilities: new Set(),
        adapters: {}, functions: new Map(), trace: [], deadline: 10, clock: () => time,
      });
      let calls = 0;
      let noticed = -1;
      for (; calls < 5000 && noticed < 0; calls += 1) {
        if (calls === passAt) time = 10;
        try {
          if (operation === "prepay") ctx.prepay(2);
          else ctx[operation]();
        } catch (error) {
          assertEqual(error.code, "DEADLINE");
          noticed = calls;
        }
      }
      const charge = operation === "prepay" ? 2 : 1;
      assert(noticed >= passAt && (noticed - passAt) * charge <= 256, `${operation}: passed at ${passAt}, noticed at ${noticed}`);
      // Once noticed, every later check fails at once.
      assertThrows(() => ctx.check(), DEADLINE);
      assertThrows(() => ctx.step(0), DEADLINE);
    }
  }
  // A large charge reads the clock at once.
  let time = 0;
  const ctx = runContext({ ledger: new Ledger({ maxSteps: MAX_SAFE }) });
  const timed = createRunContext({ ...ctx, deadline: 10, clock: () => time });
  timed.step();
  time = 10;
  assertThrows(() => timed.step(300), DEADLINE);
});

test("prepay charges a covered block at once and leaves an uncovered one to node-by-node charging", () => {
  const ledger = new Ledger({ maxSteps: 10 });
  const ctx = runContext({ ledger });
  assertEqual(ctx.prepay(6), true);
  assertEqual(ledger.steps, 6);
  assertEqual(ctx.prepay(5), false, "5 more would pass the budget");
  assertEqual(ledger.steps, 6, "a refused prepay charges nothing");
  assertEqual(ctx.prepay(4), true);
  assertEqual(ledger.steps, 10);
  assertThrows(() => runContext({ ledger: new Ledger({ maxSteps: 10 }), signal: abortedSignal() }).prepay(2), CANCELLED);
  // Ledgers charged through their own step method are never prepaid.
  class CountingLedger extends Ledger {
    step() {}
  }
  assertEqual(runContext({ ledger: new CountingLedger({ maxSteps: 10 }) }).prepay(2), false);
  assertEqual(runContext({ ledger: new Ledger({ maxSteps: Infinity }) }).prepay(2), false);
});
