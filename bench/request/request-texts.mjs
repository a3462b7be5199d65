// The requests of the request-path benchmarks (request-cost.mjs,
// stage-cost.mjs): the inputs of two run workloads (4,096 Ints of `fold`,
// 4,096 Records of `sort-records`) in the tagged form, under a program that
// only passes them through, as canonical request texts.
//
//   REQUEST_CASES: name -> {workload, source, type}
//   requestTexts() -> promise of {name: request text}
import { WORKLOADS, taggedInputs } from "../run/workloads.mjs";
import { FORMAT } from "../../quelt/entry/protocol.mjs";

export const REQUEST_CASES = {
  ints: { workload: "fold", source: "brindlet m { input xs: Int[] output xs }", type: "Int[]" },
  records: { workload: "sort-records", source: "brindlet m { input rows: Record[] output rows }", type: "Record[]" },
};

async function sha256(text) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export async function requestTexts() {
  const texts = {};
  for (const [name, { workload, source }] of Object.entries(REQUEST_CASES)) {
    const inputs = taggedInputs(WORKLOADS.find((entry) => entry.name === workload).inputs());
    const sources = { "main.quelt": { source, sha256: await sha256(source) } };
    texts[name] = JSON.stringify({ format: FORMAT, operation: "run", entry: "main.quelt", sources, inputs, budget: { maxSteps: 100000 } });
  }
  return texts;
}
