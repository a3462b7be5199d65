// The library units called directly, for what the protocol leaves out: the
// compiled Program (declared types, derive ranges) and the diagnostics
// themselves, with their messages.
import { compileProject } from "quelt/project.mjs";
import { execute, UNKNOWN } from "quelt/runtime.mjs";

// Resolves to {program, error}: exactly one of them is non-null.
export async function compileProjectFiles(project) {
  try {
    return { program: await compileProject(project.entry, { sources: project.sources }), error: null };
  } catch (error) {
    return { program: null, error };
  }
}

// The declared type of every input and derive of a Program, by name.
export function declaredTypes(program) {
  const types = new Map();
  if (program === null) return types;
  for (const record of program.inputs) types.set(record.name, record.type);
  for (const record of program.derives) types.set(record.name, record.type);
  return types;
}

// The runtime value of a tagged node that the CLI built from plain JSON.
export function nodeValue(node) {
  switch (node.tag) {
    case "null":
      return null;
    case "number": {
      const view = new DataView(new ArrayBuffer(8));
      for (let index = 0; index < 8; index += 1) view.setUint8(index, parseInt(node.bits.slice(2 * index, 2 * index + 2), 16));
      return view.getFloat64(0);
    }
    case "text":
    case "boolean":
      return node.value;
    case "truth":
      return node.value === "unknown" ? UNKNOWN : node.value;
    case "array":
      return node.items.map(nodeValue);
    default: {
      const record = Object.create(null);
      for (const [key, value] of node.entries) record[key] = nodeValue(value);
      return record;
    }
  }
}

// Runs `program` as the entry module would, on the request's [name, node]
// input pairs; resolves to {receipt, error}.
export async function executeInputs(program, inputs, budget) {
  const values = Object.create(null);
  for (const [name, node] of inputs) values[name] = nodeValue(node);
  try {
    return { receipt: await execute(program, values, { budget }), error: null };
  } catch (error) {
    return { receipt: null, error };
  }
}
