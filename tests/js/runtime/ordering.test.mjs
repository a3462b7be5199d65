// The number sort of sortBy keys is the charged merge sort with the number
// comparison written in: the same order, and the same checks and steps in the
// same sequence, for every run layout (odd tails, ties, zeros of both signs).
import { test, assert, assertDeepEqual } from "../harness.mjs";
import { mergeSort, sortIndicesByNumbers } from "../../../quelt/runtime/values/ordering.mjs";

// A context that logs its calls: "c" for check, "s" for a step.
function recorder() {
  const log = [];
  return {
    log,
    check() {
      log.push("c");
    },
    step(n = 1) {
      log.push("s" + n);
    },
  };
}

function compareNumbers(keys) {
  return (a, b, ctx) => {
    ctx.step();
    return keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0;
  };
}

// Deterministic keys with many ties.
function keysOf(count, spread) {
  return Array.from({ length: count }, (_, i) => ((i * 7919 + 13) % 10007) % spread);
}

test("number keys sort, check and charge exactly as the general merge sort", () => {
  const cases = [
    [],
    [1],
    [2, 1],
    [1, 2],
    [-0, 0, -0, 0],
    [3, -1.5, 3, 0, -0, 2.25, -1.5],
    keysOf(5, 3),
    keysOf(8, 4),
    keysOf(13, 100),
    keysOf(33, 5),
    keysOf(64, 64),
    keysOf(100, 7),
    keysOf(257, 1000),
    Array.from({ length: 20 }, (_, i) => 20 - i),
    Array.from({ length: 20 }, () => 1),
  ];
  for (const keys of cases) {
    const label = JSON.stringify(keys.slice(0, 8)) + ` (${keys.length})`;
    const fast = recorder();
    const order = sortIndicesByNumbers(keys, fast);
    const general = recorder();
    const expected = mergeSort(keys.map((_, i) => i), compareNumbers(keys), general);
    assertDeepEqual(order, expected, label);
    assertDeepEqual(fast.log, general.log, `${label} calls`);
    for (let i = 1; i < order.length; i += 1) {
      const [a, b] = [order[i - 1], order[i]];
      assert(keys[a] < keys[b] || (!(keys[a] > keys[b]) && a < b), `${label}: stable at ${i}`);
    }
  }
});

// A context that prepays: prepay(n) charges n at once when `prepaid(pass)`
// allows it; step() charges one; tick() may fail (as a passed deadline does).
function prepaying(prepaid, failOnTick = Infinity) {
  const ledger = { steps: 0 };
  let passes = 0;
  let ticks = 0;
  return {
    ledger,
    ticks: () => ticks,
    check() {},
    step(n = 1) {
      ledger.steps += n;
    },
    prepay(n) {
      passes += 1;
      if (!prepaid(passes)) return false;
      ledger.steps += n;
      return true;
    },
    tick() {
      ticks += 1;
      if (ticks >= failOnTick) throw new Error("deadline");
    },
  };
}

test("prepaid passes of the number sort charge the comparisons they make, also when the clock fails", () => {
  const signedZeros = Array.from({ length: 600 }, (_, i) => (i % 3 === 0 ? -0 : i % 3 === 1 ? 0 : -(i % 5)));
  const fractions = keysOf(900, 77).map((key) => key / 4 - 9);
  const large = keysOf(500, 9).map((key, i) => (i % 7 === 0 ? key * 2 ** 41 : key));
  const cases = [keysOf(4096, 10007), keysOf(4096, 3), keysOf(1000, 50), keysOf(300, 300), Array.from({ length: 700 }, (_, i) => i)];
  for (const keys of [...cases, signedZeros, fractions, large, [5, -5], [-0, 0, 0, -0]]) {
    const label = `${keys.length} keys`;
    const general = recorder();
    const expected = mergeSort(keys.map((_, i) => i), compareNumbers(keys), general);
    const comparisons = general.log.filter((entry) => entry === "s1").length;
    for (const prepaid of [() => true, (pass) => pass % 2 === 0]) {
      const ctx = prepaying(prepaid);
      assertDeepEqual(sortIndicesByNumbers(keys, ctx), expected, label);
      assertDeepEqual(ctx.ledger.steps, comparisons, `${label}: steps`);
    }
  }
  // the first pass of 4096 keys makes 2048 comparisons: the clock is ticked
  // after every 256, and the first tick fails
  const failing = prepaying(() => true, 1);
  let failed = false;
  try {
    sortIndicesByNumbers(keysOf(4096, 10007), failing);
  } catch {
    failed = true;
  }
  assert(failed && failing.ticks() === 1, "the first tick fails the sort");
  assertDeepEqual(failing.ledger.steps, 256, "the comparisons made before it stay charged");
});
