// The command table of `quelt` and the one place that turns a command's
// outcome (or its usage error) into output and an exit status.
import { parseArgs } from "./args.mjs";
import { check } from "./commands/check.mjs";
import { decode } from "./commands/decode.mjs";
import { explain } from "./commands/explain.mjs";
import { request } from "./commands/request.mjs";
import { run } from "./commands/run.mjs";
import { out, err, finish } from "./host.mjs";
import { CliError, EXIT } from "./status.mjs";

const COMMANDS = [check, run, explain, request, decode];

function overview() {
  const width = Math.max(...COMMANDS.map((command) => command.name.length));
  return [
    "quelt: check and run quelt programs (the developer side of quelt-native)",
    "",
    "usage: quelt COMMAND [ARGUMENTS]   (quelt COMMAND --help for one command)",
    "",
    ...COMMANDS.map((command) => `  ${command.name.padEnd(width)}  ${command.summary}`),
    "",
    "exit status: 0 ok; 1 the program did not compile, was refused or failed while running;",
    "2 a usage or input error (arguments, files, plain-JSON inputs); 70 a failure of quelt itself.",
    "",
  ].join("\n");
}

function commandHelp(command) {
  return [`usage: ${command.usage}`, "", `${command.summary}.`, "", ...command.details, ""].join("\n");
}

async function dispatch(args) {
  const [name, ...rest] = args;
  if (name === undefined || name === "--help" || name === "-h" || name === "help") {
    const topic = name === "help" ? COMMANDS.find((command) => command.name === rest[0]) : undefined;
    if (name === undefined) {
      err(overview());
      return EXIT.usage;
    }
    out(topic === undefined ? overview() : commandHelp(topic));
    return EXIT.ok;
  }
  const command = COMMANDS.find((candidate) => candidate.name === name);
  if (command === undefined) throw new CliError(`quelt: unknown command ${name} (quelt --help lists them)`);
  const parsed = parseArgs(name, rest, command.spec);
  if (parsed.help) {
    out(commandHelp(command));
    return EXIT.ok;
  }
  return command.run(parsed);
}

export async function main(args) {
  let status;
  try {
    status = await dispatch(args);
  } catch (error) {
    if (error instanceof CliError) {
      err(`${error.message}\n`);
      status = error.status;
    } else {
      err(`quelt: internal failure: ${error}\n${error?.stack ?? ""}`);
      status = EXIT.internal;
    }
  }
  finish(status);
}
