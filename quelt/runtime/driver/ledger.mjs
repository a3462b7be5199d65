// The budget ledger of one run or one session: counts evaluation steps,
// adapter calls, receipt bytes and the token usage that adapters report, and
// refuses any charge that would pass a limit. A refused charge or report
// changes nothing. The fields are plain and read by the driver, the evaluator
// and sessions.
//
//   new Ledger(limits)   limits: a budget record (see budgetCopy)
//   ledger.step(n = 1)   STEP_BUDGET once the total would pass maxSteps
//   ledger.call()        ADAPTER_BUDGET once the calls would pass maxAdapterCalls
//   ledger.usage(report) ADAPTER_USAGE for a malformed report; undefined = no report

import { dataKeys } from "../values/values.mjs";
import { fail } from "../values/diagnostics.mjs";

function isUsageField(key) {
  return key === "inputTokens" || key === "outputTokens" || key === "reasoningTokens";
}

const isSafeInteger = Number.isSafeInteger;
const STEP_BUDGET_MESSAGE = "Исчерпан общий бюджет шагов.";

// The step total after charging `n` more; STEP_BUDGET once it would pass
// `maxSteps` or leave the safe integers. Ledger.step and the run context's
// in-place charge (./context.mjs) both charge through it.
export function chargedSteps(steps, n, maxSteps) {
  const next = steps + n;
  if (next > maxSteps || !isSafeInteger(next)) fail("STEP_BUDGET", STEP_BUDGET_MESSAGE);
  return next;
}

export class Ledger {
  constructor(limits) {
    this.limits = limits;
    this.steps = 0;
    this.adapterCalls = 0;
    this.outputBytes = 0;
    this.inputTokens = 0;
    this.outputTokens = 0;
    this.reasoningTokens = 0;
    this.reasoningKnown = 0;
    this.reasoningAvailable = true;
    this.usageComplete = true;
    this.unreportedCalls = 0;
  }

  step(n = 1) {
    this.steps = chargedSteps(this.steps, n, this.limits.maxSteps);
  }

  call() {
    if (this.adapterCalls + 1 > this.limits.maxAdapterCalls) {
      fail("ADAPTER_BUDGET", "Исчерпан общий бюджет вызовов адаптеров.");
    }
    this.adapterCalls += 1;
    this.unreportedCalls += 1;
    this.reasoningTokens = null;
    this.usageComplete = false;
  }

  usage(report) {
    if (report === undefined) return;
    const keys = dataKeys(report, "ADAPTER_USAGE");
    const shaped =
      Object.hasOwn(report, "inputTokens") &&
      Object.hasOwn(report, "outputTokens") &&
      keys.every(isUsageField);
    if (!shaped) fail("ADAPTER_USAGE", "Неверные поля учёта токенов.");
    const input = report.inputTokens;
    const output = report.outputTokens;
    if (!countable(input, this.inputTokens) || !countable(output, this.outputTokens)) {
      fail("ADAPTER_USAGE", "Использование токенов должно быть неотрицательным безопасным целым.");
    }
    const reasoning = report.reasoningTokens ?? null;
    if (reasoning !== null && !countable(reasoning, this.reasoningKnown)) {
      fail("ADAPTER_USAGE", "Reasoning usage должен быть безопасным целым либо null.");
    }
    this.inputTokens += input;
    this.outputTokens += output;
    if (reasoning === null) this.reasoningAvailable = false;
    else this.reasoningKnown += reasoning;
    this.unreportedCalls -= 1;
    this.usageComplete = this.unreportedCalls === 0 && this.reasoningAvailable;
    this.reasoningTokens = this.usageComplete ? this.reasoningKnown : null;
  }
}

// A reported amount that can be added to `total` without leaving the safe integers.
function countable(amount, total) {
  return Number.isSafeInteger(amount) && amount >= 0 && Number.isSafeInteger(total + amount);
}
