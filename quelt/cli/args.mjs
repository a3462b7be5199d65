// Command-line parsing: each command lists its options; `--name value` and
// `--name=value` are both accepted, repeatable options collect every value.
import { usageError } from "./status.mjs";

// `spec`: { options: {"--entry": {value: true, repeat?: true}, "--json": {}},
// positionals: maximum count }. Returns {options: {name: value|[values]|true},
// positionals: [...], help: boolean}.
export function parseArgs(command, args, spec) {
  const options = Object.create(null);
  const positionals = [];
  let help = false;
  for (let index = 0; index < args.length; index += 1) {
    const arg = args[index];
    if (arg === "--help" || arg === "-h") {
      help = true;
      continue;
    }
    if (!arg.startsWith("--") || arg === "--") {
      positionals.push(arg);
      continue;
    }
    const equals = arg.indexOf("=");
    const name = equals === -1 ? arg : arg.slice(0, equals);
    const option = spec.options[name];
    if (option === undefined) usageError(`quelt ${command}: unknown option ${name} (see quelt ${command} --help)`);
    let value = true;
    if (option.value) {
      if (equals !== -1) value = arg.slice(equals + 1);
      else if (index + 1 < args.length) value = args[(index += 1)];
      else usageError(`quelt ${command}: ${name} needs a value`);
    } else if (equals !== -1) {
      usageError(`quelt ${command}: ${name} takes no value`);
    }
    if (option.repeat) (options[name] ??= []).push(value);
    else if (name in options) usageError(`quelt ${command}: ${name} given twice`);
    else options[name] = value;
  }
  if (!help && positionals.length > spec.positionals) {
    usageError(`quelt ${command}: unexpected argument ${positionals[spec.positionals]}`);
  }
  return { options, positionals, help };
}
