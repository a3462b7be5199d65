// quelt run [DIR|FILE] [--entry PATH] [--input NAME=JSON]... [--inputs FILE.json]
//           [--budget JSON] [--json]
import { answerRequest } from "../answer.mjs";
import { findCulprit } from "../culprit.mjs";
import { out, err } from "../host.mjs";
import { compileProjectFiles, declaredTypes, executeInputs } from "../library.mjs";
import { plainOutputs } from "../plain.mjs";
import { loadProject } from "../project-files.mjs";
import { faultReport } from "../report.mjs";
import { requestText, collectInputs, typedInputs, parseBudget } from "../request.mjs";
import { EXIT } from "../status.mjs";

export const run = {
  name: "run",
  summary: "run a project on plain JSON inputs and print its outputs",
  usage: "quelt run [DIR|FILE] [--entry PATH] [--input NAME=JSON]... [--inputs FILE.json] [--budget JSON] [--json]",
  details: [
    "Compiles the project as quelt check does, runs it and prints one line: a JSON object",
    'of the outputs by name, e.g. {"total":12.5,"label":"x"}. Inputs are plain JSON: numbers,',
    'strings, "yes"/"no"/"unknown" for Truth, objects for Record, arrays, null for an absent',
    "optional. Inputs not given take their defaults.",
    "",
    "  --entry PATH          the entry file, relative to the project folder",
    "  --input NAME=JSON     one input (repeatable; wins over --inputs)",
    "  --inputs FILE.json    a JSON object of inputs by name",
    '  --budget JSON         e.g. {"maxSteps":1000,"maxOutputBytes":65536,"deadlineMs":5000}',
    '  --json                print {"status":"ok","outputs":{...}} or {"status":"error","error":{...}}',
  ],
  spec: {
    options: {
      "--entry": { value: true },
      "--input": { value: true, repeat: true },
      "--inputs": { value: true },
      "--budget": { value: true },
      "--json": {},
    },
    positionals: 1,
  },
  async run({ options, positionals }) {
    const project = await loadProject(positionals[0], options["--entry"]);
    const plain = collectInputs(options["--inputs"], options["--input"]);
    const budget = parseBudget(options["--budget"]);
    const { entry, sources } = project;
    const { program, error } = await compileProjectFiles(project);
    // Inputs are typed by the Program; one that does not compile is still
    // sent, without inputs, so the executable itself reports why.
    const inputs = program === null ? [] : typedInputs(program, plain);
    const { response } = await answerRequest(requestText({ operation: "run", entry, sources, inputs, budget }));
    if (response.status === "ok") {
      const outputs = plainOutputs(response.outputs, declaredTypes(program));
      out((options["--json"] ? `{"status":"ok","outputs":${outputs}}` : outputs) + "\n");
      return EXIT.ok;
    }
    return reportFault(response.error, { project, program, error, inputs, budget, json: options["--json"] });
  },
};

// Reports the fault of an error response. A runtime fault is repeated in the
// library for its message and for the derive it arose in, except the
// deadline, whose message is fixed and whose repetition would take as long.
async function reportFault(payload, { project, program, error, inputs, budget, json }) {
  let cause = error;
  let culprit;
  if (payload.phase === "runtime" && program !== null && payload.code !== "DEADLINE") {
    cause = (await executeInputs(program, inputs, budget)).error;
    culprit = await findCulprit(program, inputs, budget, payload.code);
  }
  const message = sameCode(cause, payload)?.message ?? null;
  if (json) out(JSON.stringify({ status: "error", error: { ...payload, derive: culprit?.name ?? null, message } }) + "\n");
  err(faultReport(payload, sameCode(cause, payload), project.sources, culprit, project.root));
  if (payload.code === "MISSING_INPUT" && program !== null) err(missingInputs(program, inputs));
  return EXIT.programFault;
}

// The library's own error, when it is the fault that the response reports.
function sameCode(error, payload) {
  return error !== null && error !== undefined && error.code === payload.code ? error : null;
}

// The declared inputs without a default that were not supplied.
function missingInputs(program, inputs) {
  const supplied = new Set(inputs.map(([name]) => name));
  const missing = program.inputs.filter((input) => !Object.hasOwn(input, "defaultValue") && !supplied.has(input.name));
  return missing.map((input) => `  input ${input.name}: ${input.type} has no default: give it with --input or --inputs\n`).join("");
}
