// quelt explain CODE | quelt explain --list
import { out } from "../host.mjs";
import { EXPLANATIONS, explanationOf } from "../explanations.mjs";
import { EXIT, usageError } from "../status.mjs";

export const explain = {
  name: "explain",
  summary: "explain an error code: what it means, a program that raises it, how to fix it",
  usage: "quelt explain CODE [--example] | quelt explain --list",
  details: [
    "Every code that quelt-native, quelt check or quelt run can report has an entry:",
    "compile and project codes, runtime codes, and the executable's own request, transport,",
    "unsupported and host codes.",
    "",
    "  --list     print every known code with its phase and one-line meaning",
    "  --example  print only the code's example program (nothing when it has none)",
  ],
  spec: { options: { "--list": {}, "--example": {} }, positionals: 1 },
  async run({ options, positionals }) {
    if (options["--list"]) {
      for (const entry of EXPLANATIONS) out(`${entry.code}\t${entry.phase}\t${entry.meaning}\n`);
      return EXIT.ok;
    }
    if (positionals.length === 0) usageError("quelt explain: which code? (quelt explain --list shows them all)");
    const code = positionals[0].toUpperCase();
    const entry = explanationOf(code);
    if (entry === undefined) usageError(`quelt explain: unknown code ${positionals[0]} (quelt explain --list shows them all)`);
    if (options["--example"]) {
      if (entry.example !== null) out(entry.example);
    } else {
      out(explanationText(entry));
    }
    return EXIT.ok;
  },
};

function indent(text) {
  return text
    .replace(/\n$/, "")
    .split("\n")
    .map((line) => (line === "" ? "" : `    ${line}`))
    .join("\n");
}

export function explanationText(entry) {
  const lines = [`${entry.code} (phase ${entry.phase})`, "", entry.meaning, ""];
  if (entry.example !== null) lines.push("A program that raises it (as main.quelt, with quelt run):", "", indent(entry.example), "");
  lines.push(`Fix: ${entry.fix}`);
  return lines.join("\n") + "\n";
}
