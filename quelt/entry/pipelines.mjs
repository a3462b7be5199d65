// The two operations after the request has been validated: compile the
// project under the purity checks, then answer with the contract ("check")
// or execute and answer with the encoded outputs ("run").
import { loadLibraries, project, runtime } from "./libraries.mjs";
import { refuse, object, text, define } from "./boundary.mjs";
import { checkTag, encode, encodeText, settleUnknowns } from "./transport.mjs";
import { purePreflight, pureAST } from "./purity.mjs";

// Loads the library units the operation needs (the request has been read and
// validated by now; a "check" never loads the runtime, and its decoded
// inputs are not used), preflights every supplied source (reachable or not,
// before the project's own validation), compiles the project and checks the
// Program.
export async function compilePure(request) {
  const running = request.operation !== "check";
  await loadLibraries(running);
  if (running) settleUnknowns(request.inputs);
  const { sources } = request;
  if (object(sources)) {
    for (const value of Object.values(sources)) {
      if (object(value) && typeof value.source === "string") purePreflight(text(value.source));
    }
  }
  const program = await project.compileProject(request.entry, { sources });
  pureAST(program);
  return program;
}

export function contractOf(program) {
  return {
    name: program.name,
    astVersion: program.version,
    inputs: program.inputs.map((input) => ({
      name: input.name,
      type: input.type,
      hasDefault: Object.hasOwn(input, "defaultValue"),
    })),
    outputs: [...program.outputs],
  };
}

function typesByName(records, types = new Map()) {
  for (const record of records) types.set(record.name, record.type);
  return types;
}

// Executes the Program on the supplied inputs and returns the outputs
// payload: [name, node] pairs in the Program's output order.
export async function runOutputs(program, request) {
  const { outputs, types } = await runChecked(program, request);
  return program.outputs.map((name) => [name, encode(outputs[name], types.get(name))]);
}

// The same payload as its JSON text, written without building the nodes.
export async function runOutputsText(program, request) {
  const { outputs, types } = await runChecked(program, request);
  const pairs = program.outputs.map((name) => "[" + JSON.stringify(name) + "," + encodeText(outputs[name], types.get(name)) + "]");
  return "[" + pairs.join(",") + "]";
}

// Checks the input tags, executes the Program and checks its receipt; the
// receipt's outputs and the declared type of every input and derive.
async function runChecked(program, request) {
  const declared = typesByName(program.inputs);
  const inputs = Object.create(null);
  for (const { name, node, value } of request.inputs) {
    checkTag(node, value, declared.get(name));
    define(inputs, name, value);
  }
  const receipt = await runtime.execute(program, inputs, { budget: request.limits });
  if (!runtime.isRunReceipt(receipt, program)) refuse("NATIVE_HOST_FAILURE", "host");
  return { outputs: receipt.outputs, types: typesByName(program.derives, typesByName(program.inputs)) };
}
