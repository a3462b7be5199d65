// The CLI's English catalogue of every code the system can report: what it
// means, a small program that raises it, and how to fix it.
const ENTRIES = [
  ["STEP_BUDGET", "runtime", "The run needed more evaluation steps than its budget allows.", null, "Raise maxSteps in --budget, or do less work."],
];

export const EXPLANATIONS = Object.freeze(
  ENTRIES.map(([code, phase, meaning, example, fix, when]) => Object.freeze({ code, phase, meaning, example, fix, when })),
);

const byCode = new Map(EXPLANATIONS.map((entry) => [entry.code, entry]));

export function explanationOf(code) {
  return byCode.get(code);
}
