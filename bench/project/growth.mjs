// Growth cases of the project linker, for bench/compile/growth.sh (see
// bench/compile/growth.mjs): the per-file pre-parse and the whole
// compileProject on inputs whose size doubles from one row to the next.
import { test } from "../../tests/js/harness.mjs";
import { compileProject } from "quelt/project.mjs";
import { parseFile } from "../../quelt/project/parse-file.mjs";
import { sourcesOf } from "../../tests/js/project/fixtures.mjs";
import { generateModule } from "../compile/generate.mjs";

const names = (n) => Array.from({ length: n }, (_, index) => `name${index}`);

// A module of the mixed shape at `fraction` of the compiler's bounds, without
// its comment padding (the linked text adds a header and longer names).
function mixedEntry(fraction) {
  const padded = generateModule("mixed", fraction).source;
  const cut = padded.indexOf("\n//");
  return cut === -1 ? padded : padded.slice(0, cut);
}

export const GROWTH_CASES = {
  // One import statement of n names.
  "import-names": {
    sizes: [1000, 2000, 4000],
    work: (n) => {
      const source = `import { ${names(n).join(", ")} } from "./lib.quelt";\nbrindlet m { input a: Int output a }`;
      const module = parseFile("main.quelt", source, true);
      if (module.bindings.size !== n) throw new Error("unexpected bindings");
    },
  },
  // A library of n small functions.
  "library-functions": {
    sizes: [250, 500, 1000],
    work: (n) => {
      const source = names(n).map((name) => `fn ${name}(x: Int) -> Int { return x |> bitAnd(3) }\n`).join("");
      const module = parseFile("lib.quelt", source, false);
      if (module.functions.length !== n) throw new Error("unexpected functions");
    },
  },
  // A one-file project at a quarter, a half and all of the compiler's bounds.
  "project-mixed": {
    sizes: [1, 2, 4],
    work: async (q) => {
      const sources = await sourcesOf({ "main.quelt": mixedEntry(q / 4) });
      await compileProject("main.quelt", { sources });
    },
  },
};

for (const [name, { sizes, work }] of Object.entries(GROWTH_CASES)) {
  for (const size of sizes) test(`[${name}@${size}]`, () => work(size));
}

// "[list]" prints the cases, one line each: the name and its sizes.
const print = globalThis.__queltTestPrint ?? console.log;
test("[list]", () => {
  for (const [name, { sizes }] of Object.entries(GROWTH_CASES)) print(`${name} ${sizes.join(" ")}`);
});
