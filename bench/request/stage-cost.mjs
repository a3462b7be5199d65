// The stages of `main` one by one, for instruction counts (run like
// request-cost.mjs, under callgrind with --filter naming one case, the case
// "nothing" subtracted): parsing alone, compiling, the tag check and the
// runtime's `execute` on the decoded inputs, each for the requests of
// request-cost.mjs.
import { test } from "../../tests/js/harness.mjs";
import { WORKLOADS, taggedInputs } from "../run/workloads.mjs";
import { readRequest, FORMAT } from "../../quelt/entry/protocol.mjs";
import { compilePure } from "../../quelt/entry/pipelines.mjs";
import { loadLibraries, runtime } from "../../quelt/entry/libraries.mjs";
import { checkTag } from "../../quelt/entry/transport.mjs";

const CASES = {
  ints: { workload: "fold", source: "brindlet m { input xs: Int[] output xs }", type: "Int[]" },
  records: { workload: "sort-records", source: "brindlet m { input rows: Record[] output rows }", type: "Record[]" },
};

await loadLibraries();

async function sha256(text) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

const prepared = {};
for (const [name, { workload, source }] of Object.entries(CASES)) {
  const inputs = taggedInputs(WORKLOADS.find((entry) => entry.name === workload).inputs());
  const sources = { "main.quelt": { source, sha256: await sha256(source) } };
  const raw = JSON.stringify({ format: FORMAT, operation: "run", entry: "main.quelt", sources, inputs, budget: { maxSteps: 100000 } });
  const program = await compilePure(readRequest(raw, null));
  prepared[name] = { raw, program };
}

test("nothing", () => {});
for (const name of Object.keys(CASES)) {
  const { raw, program } = prepared[name];
  const { type } = CASES[name];
  test(`${name} parse`, () => {
    JSON.parse(raw);
  });
  test(`${name} compile`, async () => {
    await compilePure(readRequest(raw, null));
  });
  const request = readRequest(raw, null);
  test(`${name} tags`, () => {
    for (const input of request.inputs) checkTag(input.node, input.value, type);
  });
  test(`${name} execute`, async () => {
    const inputs = Object.create(null);
    for (const input of request.inputs) inputs[input.name] = input.value;
    await runtime.execute(program, inputs, { budget: request.limits });
  });
}
