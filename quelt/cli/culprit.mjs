// Which derive a failed run was evaluating. Runtime diagnostics carry no
// place, so the run is repeated on variants of the Program that keep only
// the first k derives (in evaluation order): the smallest k whose variant
// fails with the same code names the derive. The
// variants are cut from the Program's own linked source, blanking the
// removed declarations so every remaining offset stays where it was.
import { compileModule, getSourceTokens, getDeriveSourceRange } from "quelt/compiler.mjs";
import { mapProjectLocation } from "quelt/project.mjs";
import { executeInputs } from "./library.mjs";

// Codes that no derive raises (the inputs, the output budget), and the
// deadline, which depends on the clock and so cannot be searched for.
const NOT_SEARCHED = new Set(["DEADLINE", "CANCELLED", "OUTPUT_BUDGET", "MISSING_INPUT", "INPUT_SCHEMA", "INPUT_LIMIT"]);

// Resolves to {name, location} (location null when it maps to no file), null
// when the fault lies before the first derive or cannot be placed, or
// undefined when the code is not one to search for.
export async function findCulprit(program, inputs, budget, code) {
  if (NOT_SEARCHED.has(code)) return undefined;
  try {
    const cutter = variantCutter(program);
    if (cutter === null) return null;
    const fails = async (count) => {
      const variant = compiledOrNull(cutter(count));
      if (variant === null) return null;
      const { error } = await executeInputs(variant, inputs, budget);
      return error !== null && error.code === code;
    };
    const total = program.derives.length;
    if (total === 0 || (await fails(total)) !== true) return null;
    if (outputFor(program, 0) !== undefined && (await fails(0)) !== false) return null;
    let low = 1;
    let high = total;
    while (low < high) {
      const middle = (low + high) >>> 1;
      const result = await fails(middle);
      if (result === null) return null;
      if (result) high = middle;
      else low = middle + 1;
    }
    return placed(program, program.derives[low - 1].name);
  } catch {
    return null;
  }
}

function placed(program, name) {
  let location = null;
  try {
    location = mapProjectLocation(program, getDeriveSourceRange(program, name).start);
  } catch {
    location = null;
  }
  return { name, location };
}

function compiledOrNull(source) {
  if (source === null) return null;
  try {
    return compileModule(source);
  } catch {
    return null;
  }
}

const PLAIN_BASES = new Set(["Int", "Float", "Text", "Truth", "Record"]);

function plainType(type) {
  return PLAIN_BASES.has(type.replace(/\?$/, "").replace(/(\[\])?$/, ""));
}

// The one output of the variant keeping `count` derives. Every derive is
// evaluated whatever the outputs, so any name will do whose type may cross
// the module boundary (named schemas and Results may not): an input, else a
// kept derive.
function outputFor(program, count) {
  const candidates = [...program.inputs, ...program.derives.slice(0, count).reverse()];
  return candidates.find((record) => plainType(record.type))?.name;
}

// A function from a derive count k to the source of the variant that keeps
// the first k derives, or null when the source cannot be taken apart.
function variantCutter(program) {
  const source = program.source;
  const tokens = getSourceTokens(source);
  const derives = new Map();
  const outputs = [];
  let closing = -1;
  for (let index = 0; index < tokens.length; index += 1) {
    const token = tokens[index];
    if (token.kind === "symbol" && token.value === "}") closing = token.offset;
    if (token.kind !== "identifier" || index + 1 >= tokens.length) continue;
    const next = tokens[index + 1];
    if (token.value === "derive") derives.set(next.value, token.offset);
    else if (token.value === "output") outputs.push([token.offset, next.end]);
  }
  if (closing === -1) return null;
  const spans = new Map();
  for (const derive of program.derives) {
    const start = derives.get(derive.name);
    if (start === undefined) return null;
    let end = getDeriveSourceRange(program, derive.name).end;
    const after = tokens.find((token) => token.offset >= end);
    if (after !== undefined && after.value === ";") end = after.end;
    spans.set(derive.name, [start, end]);
  }
  return (count) => {
    const kept = outputFor(program, count);
    if (kept === undefined) return null;
    const blanks = [...outputs];
    for (const derive of program.derives.slice(count)) blanks.push(spans.get(derive.name));
    return blanked(source, blanks, closing, `output ${kept}\n`);
  };
}

// `source` with every [start, end) span turned into blanks (line feeds kept)
// and `insert` placed just before offset `at`.
function blanked(source, spans, at, insert) {
  const units = source.split("");
  for (const [start, end] of spans) {
    for (let index = start; index < end; index += 1) if (units[index] !== "\n") units[index] = " ";
  }
  return units.slice(0, at).join("") + insert + units.slice(at).join("");
}
