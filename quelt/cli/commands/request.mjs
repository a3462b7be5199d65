// quelt request [DIR|FILE] [--operation check|run] [--entry PATH]
//               [--input NAME=JSON]... [--inputs FILE.json] [--budget JSON]
import { out, err } from "../host.mjs";
import { compileProjectFiles } from "../library.mjs";
import { loadProject } from "../project-files.mjs";
import { faultReport, errorPayloadOf } from "../report.mjs";
import { requestText, collectInputs, typedInputs, parseBudget } from "../request.mjs";
import { EXIT, usageError } from "../status.mjs";

export const request = {
  name: "request",
  summary: "print the canonical quelt-native request for a project",
  usage:
    "quelt request [DIR|FILE] [--operation check|run] [--entry PATH] [--input NAME=JSON]... " +
    "[--inputs FILE.json] [--budget JSON]",
  details: [
    "Prints the one request line that quelt-native reads (no final line feed: the request",
    "must be exactly its own canonical JSON text), with every .quelt file under the project",
    "folder and its SHA-256 digest. Plain JSON inputs are typed by the program's declared",
    "inputs (so the project is compiled first when inputs are given), e.g.",
    "",
    "  quelt request examples/hello --input 'name=\"Ada\"' | quelt-native | quelt decode examples/hello",
    "",
    "  --operation check|run  default run",
    "  --entry PATH           the entry file, relative to the project folder (default main.quelt)",
    "  --input, --inputs, --budget  as for quelt run",
  ],
  spec: {
    options: {
      "--operation": { value: true },
      "--entry": { value: true },
      "--input": { value: true, repeat: true },
      "--inputs": { value: true },
      "--budget": { value: true },
    },
    positionals: 1,
  },
  async run({ options, positionals }) {
    const operation = options["--operation"] ?? "run";
    if (operation !== "check" && operation !== "run") usageError("--operation: expected check or run");
    const project = await loadProject(positionals[0], options["--entry"]);
    const plain = collectInputs(options["--inputs"], options["--input"]);
    const budget = parseBudget(options["--budget"]);
    const { entry, sources } = project;
    let inputs = [];
    if (plain.size > 0) {
      const { program, error } = await compileProjectFiles(project);
      if (program === null) {
        err("quelt request: the inputs are typed by the program, which does not compile:\n");
        err(faultReport(errorPayloadOf(error), error, sources, undefined, project.root));
        return EXIT.programFault;
      }
      inputs = typedInputs(program, plain);
    }
    out(requestText({ operation, entry, sources, inputs, budget }));
    return EXIT.ok;
  },
};
