// One step of the request path per case, for instruction counts: run under
// callgrind with --filter naming one case (bench/request/instructions.sh),
// the count of the case "nothing" (start-up and building the request texts)
// subtracted. Cases: JSON.parse + JSON.stringify of the request text (the
// baseline), readRequest alone, and main on the whole request, for the
// requests of request-bench.mjs (4,096 Ints, 4,096 Records, passed through
// without evaluation), and encoding the input value again as an output with
// the response line written (what the entry adds to a run's result).
import { test } from "../../tests/js/harness.mjs";
import { REQUEST_CASES, requestTexts } from "./request-texts.mjs";
import { main, readRequest, emitOutputsText } from "../../quelt/entry/protocol.mjs";
import { encodeText } from "../../quelt/entry/transport.mjs";
import { loadLibraries } from "../../quelt/entry/libraries.mjs";

// The library units are loaded (in the test host: compiled from their
// sources) before any case, so no case counts them.
await loadLibraries();
const CASES = REQUEST_CASES;
const texts = await requestTexts();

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
