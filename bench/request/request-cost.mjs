// One step of the request path per case, for instruction counts: run under
// callgrind with --filter naming one case (bench/request/instructions.sh),
// the count of the case "nothing" (start-up and building the request texts)
// subtracted. Cases: JSON.parse + JSON.stringify of the request text (the
// baseline), readRequest alone, and main on the whole request, for the
// requests of request-bench.mjs (4,096 Ints, 4,096 Records, passed through
// without evaluation), and encoding the input value again as an output with
// the response line written (what the entry adds to a run's result).
import { test } from "../../tests/js/harness.mjs";
import { WORKLOADS, taggedInputs } from "../run/workloads.mjs";
import { main, readRequest, emitOutputsText, FORMAT } from "../../quelt/entry/protocol.mjs";
import { encodeText } from "../../quelt/entry/transport.mjs";
import { loadLibraries } from "../../quelt/entry/libraries.mjs";

const CASES = {
  ints: { workload: "fold", source: "brindlet m { input xs: Int[] output xs }", type: "Int[]" },
  records: { workload: "sort-records", source: "brindlet m { input rows: Record[] output rows }", type: "Record[]" },
};

// The library units are loaded (in the test host: compiled from their
// sources) before any case, so no case counts them.
await loadLibraries();

async function sha256(text) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

const texts = {};
for (const [name, { workload, source }] of Object.entries(CASES)) {
  const inputs = taggedInputs(WORKLOADS.find((entry) => entry.name === workload).inputs());
  const sources = { "main.quelt": { source, sha256: await sha256(source) } };
  texts[name] = JSON.stringify({ format: FORMAT, operation: "run", entry: "main.quelt", sources, inputs, budget: { maxSteps: 100000 } });
}

test("nothing", () => {});
for (const name of Object.keys(CASES)) {
  const raw = texts[name];
  test(`${name} baseline`, () => {
    JSON.stringify(JSON.parse(raw));
  });
  test(`${name} read`, () => {
    readRequest(raw, null);
  });
  const { type } = CASES[name];
  const value = readRequest(raw, null).inputs[0].value;
  test(`${name} respond`, () => {
    emitOutputsText(`[["out",${encodeText(value, type)}]]`, () => {});
  });
  test(`${name} main`, async () => {
    let line = "";
    await main(raw, null, (text) => (line = text));
    if (!line.includes('"status":"ok"')) throw new Error(line.slice(0, 300));
  });
}
