// quelt check [DIR|FILE] [--entry PATH] [--json]
import { answerRequest } from "../answer.mjs";
import { contractText } from "../contract.mjs";
import { out, err } from "../host.mjs";
import { compileProjectFiles, declaredTypes } from "../library.mjs";
import { loadProject } from "../project-files.mjs";
import { faultReport } from "../report.mjs";
import { requestText } from "../request.mjs";
import { EXIT } from "../status.mjs";

export const check = {
  name: "check",
  summary: "compile a project and print its contract",
  usage: "quelt check [DIR|FILE] [--entry PATH] [--json]",
  details: [
    "Compiles every .quelt file under DIR (default: the current folder) as one project",
    "whose entry is PATH (default main.quelt). With a FILE, its folder is the project and",
    "the file is the entry. Prints the module's name, language level, inputs and outputs.",
    "A fault is printed as path:line:column: CODE: message, with the source line and a caret.",
    "",
    "  --entry PATH  the entry file, relative to the project folder",
    "  --json        print quelt-native's response line instead",
  ],
  spec: { options: { "--entry": { value: true }, "--json": {} }, positionals: 1 },
  async run({ options, positionals }) {
    const project = await loadProject(positionals[0], options["--entry"]);
    const compiled = await compileProjectFiles(project);
    const { line, response } = await answerRequest(
      requestText({ operation: "check", entry: project.entry, sources: project.sources }),
    );
    if (options["--json"]) out(line);
    if (response.status === "ok") {
      if (!options["--json"]) out(contractText(response.contract, declaredTypes(compiled.program)));
      return EXIT.ok;
    }
    err(faultReport(response.error, compiled.error, project.sources, undefined, project.root));
    return EXIT.programFault;
  },
};
