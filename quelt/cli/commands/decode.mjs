// quelt decode [DIR|FILE] [--entry PATH]
import { out, err, readStdin } from "../host.mjs";
import { compileProjectFiles, declaredTypes } from "../library.mjs";
import { plainOutputs } from "../plain.mjs";
import { loadProject } from "../project-files.mjs";
import { faultReport } from "../report.mjs";
import { EXIT, usageError } from "../status.mjs";

export const decode = {
  name: "decode",
  summary: "turn a quelt-native response line (standard input) into plain JSON",
  usage: "quelt decode [DIR|FILE] [--entry PATH]",
  details: [
    "Reads one response line of quelt-native from standard input. Outputs are printed as",
    "quelt run prints them (one JSON object by name), a contract as its JSON object, and an",
    "error as a readable report on standard error (exit status 1).",
    "",
    "With the project (DIR or FILE, as for quelt check), outputs are written by their declared",
    "types: an absent optional output is null. Without it, only the response is known, and an",
    'absent optional shows as "unknown", as the response carries it.',
  ],
  spec: { options: { "--entry": { value: true } }, positionals: 1 },
  async run({ options, positionals }) {
    const text = readStdin();
    const response = parseResponse(text);
    let project = null;
    let types = new Map();
    if (positionals.length > 0 || options["--entry"] !== undefined) {
      project = await loadProject(positionals[0], options["--entry"]);
      types = declaredTypes((await compileProjectFiles(project)).program);
    }
    if (response.status === "ok" && Array.isArray(response.outputs)) {
      out(plainOutputs(response.outputs, types) + "\n");
      return EXIT.ok;
    }
    if (response.status === "ok" && response.contract !== undefined) {
      out(JSON.stringify(response.contract) + "\n");
      return EXIT.ok;
    }
    err(faultReport(response.error, null, project?.sources ?? {}, undefined, project?.root ?? null));
    return EXIT.programFault;
  },
};

function parseResponse(text) {
  const line = text.endsWith("\n") ? text.slice(0, -1) : text;
  let response;
  try {
    response = JSON.parse(line);
  } catch {
    usageError("quelt decode: standard input is not a JSON response line");
  }
  const known =
    typeof response === "object" &&
    response !== null &&
    (response.status === "ok" || (response.status === "error" && typeof response.error === "object"));
  if (!known) usageError("quelt decode: standard input is not a quelt-native response");
  return response;
}
