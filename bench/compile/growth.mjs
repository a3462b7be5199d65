// Growth cases of the compiler: inputs whose size doubles from one row to the
// next, for bench/compile/growth.sh, which counts the instructions each case
// costs under callgrind (a count that does not depend on the machine's load)
// and checks that doubling the input at most about doubles the count.
//
// Each case registers one harness test per size, named "[case@size]", so the
// runner selects exactly one with --filter. A case returns nothing; it throws
// when the work did not give the expected result.
import { test } from "../../tests/js/harness.mjs";
import { compileModule, getSourceTokens } from "quelt/compiler.mjs";
import { generateModule } from "./generate.mjs";

const inDerive = (type, expression) => `brindlet g { derive x: ${type} = ${expression} output x }`;

function expectValue(source, check) {
  const tokens = getSourceTokens(source);
  if (!check(tokens)) throw new Error("unexpected tokens");
}

// name -> {sizes, work(size)}; the sizes double.
export const GROWTH_CASES = {
  // A Float literal 1.000…0001: the zeros between the digits.
  "number-zeros": {
    sizes: [8000, 16000, 32000],
    work: (n) => compileModule(inDerive("Float", `1.${"0".repeat(n)}1`)),
  },
  // An Int literal 1000…000 of n digits written with a Float exponent of
  // n leading zeros: 1e000…0001.
  "exponent-zeros": {
    sizes: [8000, 16000, 32000],
    work: (n) => compileModule(inDerive("Float", `1e${"0".repeat(n)}1`)),
  },
  // Many literals that take the exact-conversion path (a power of ten
  // beyond 22), next to the same count of literals that do not.
  "far-exponent-literals": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue("1.5e300 ".repeat(n), (tokens) => tokens.length === n + 1),
  },
  // The same count of distinct literals on that path: each one converted.
  "distinct-far-literals": {
    sizes: [1000, 2000, 4000],
    work: (n) => {
      const source = Array.from({ length: n }, (_, k) => `${k + 1}.5e${200 + (k % 100)} `).join("");
      expectValue(source, (tokens) => tokens.length === n + 1);
    },
  },
  "distinct-tiny-literals": {
    sizes: [1000, 2000, 4000],
    work: (n) => {
      const source = Array.from({ length: n }, (_, k) => `${k + 1}.5e-${200 + (k % 100)} `).join("");
      expectValue(source, (tokens) => tokens.length === n + 1);
    },
  },
  "near-exponent-literals": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue("1.5e3 ".repeat(n), (tokens) => tokens.length === n + 1),
  },
  // One text literal of n escapes.
  "text-escapes": {
    sizes: [8000, 16000, 32000],
    work: (n) => expectValue(`"${"\\n".repeat(n)}"`, (tokens) => tokens[0].value.length === n),
  },
  // n plain text literals and one escape at the very end: the search for
  // the next backslash must not restart at every literal.
  "texts-then-escape": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue(`${'"ab" '.repeat(n)}"\\n"`, (tokens) => tokens.length === n + 2),
  },
  // n text literals each with an escape.
  "escaped-texts": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue('"a\\"b" '.repeat(n), (tokens) => tokens.length === n + 1),
  },
  "block-comments": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue("/* a */ ".repeat(n), (tokens) => tokens.length === 1),
  },
  "line-comments": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue("// a\n".repeat(n), (tokens) => tokens.length === 1),
  },
  "identifiers": {
    sizes: [2000, 4000, 8000],
    work: (n) => expectValue("abc ".repeat(n), (tokens) => tokens.length === n + 1),
  },
  // Whole modules at a quarter, a half and all of the compiler's bounds.
  "compile-mixed": { sizes: [1, 2, 4], work: (q) => compileModule(generateModule("mixed", q / 4).source) },
  "compile-literals": { sizes: [1, 2, 4], work: (q) => compileModule(generateModule("literals", q / 4).source) },
  "compile-deep": { sizes: [1, 2, 4], work: (q) => compileModule(generateModule("deep", q / 4).source) },
};

for (const [name, { sizes, work }] of Object.entries(GROWTH_CASES)) {
  for (const size of sizes) test(`[${name}@${size}]`, () => work(size));
}

// "[list]" prints the cases, one line each: the name and its sizes.
const print = globalThis.__queltTestPrint ?? console.log;
test("[list]", () => {
  for (const [name, { sizes }] of Object.entries(GROWTH_CASES)) print(`${name} ${sizes.join(" ")}`);
});
