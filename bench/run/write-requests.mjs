// Writes, for the end-to-end benchmarks, one line per workload:
//   name TAB request TAB expected response TAB plain inputs TAB plain outputs
// The request is the canonical request of the program folder (from
// build/bench-run/requests.mjs, written by bench/run/requests.sh) with the
// workload's inputs in the tagged form; the expected response carries the
// baseline's outputs. The plain inputs (one JSON object, input name to value)
// are what the jq and gojq twins read, and the plain outputs what they must
// print. Run by bench/run/requests.sh inside the test host.
import requests from "../../build/bench-run/requests.mjs";
import { WORKLOADS, taggedInputs, taggedOutputs } from "./workloads.mjs";

const print = typeof globalThis.__queltTestPrint === "function" ? globalThis.__queltTestPrint : (line) => console.log(line);
const FORMAT = "quelt-native-project-json-v1";
const PROFILE = "closed-pure-native-project-macos-v1";

for (const workload of WORKLOADS) {
  const base = requests[workload.name];
  if (base === undefined) throw new Error(`no program folder for the workload ${workload.name}`);
  const inputs = workload.inputs();
  const outputs = workload.baseline(inputs);
  const request = {
    format: base.format,
    operation: "run",
    entry: base.entry,
    sources: base.sources,
    inputs: taggedInputs(inputs),
    budget: { maxSteps: 100000 },
  };
  const response = { format: FORMAT, status: "ok", profile: PROFILE, outputs: taggedOutputs(outputs) };
  print([workload.name, JSON.stringify(request), JSON.stringify(response), JSON.stringify(inputs), JSON.stringify(outputs)].join("\t"));
}
