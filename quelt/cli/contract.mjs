// The readable form of a program's contract, as `quelt check` prints it.

// `contract` is the check response's payload; `types` the declared types by
// name (outputs are shown with their types when known).
export function contractText(contract, types = new Map()) {
  const lines = [`${contract.name} (language level ${contract.astVersion})`];
  lines.push(contract.inputs.length === 0 ? "inputs: none" : "inputs:");
  for (const input of contract.inputs) {
    lines.push(`  ${input.name}: ${input.type}${input.hasDefault ? "  (has a default)" : ""}`);
  }
  lines.push("outputs:");
  for (const name of contract.outputs) {
    const type = types.get(name);
    lines.push(`  ${name}${type === undefined ? "" : `: ${type}`}`);
  }
  return lines.join("\n") + "\n";
}
