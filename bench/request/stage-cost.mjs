// The stages of `main` one by one, for instruction counts (run like
// request-cost.mjs, under callgrind with --filter naming one case, the case
// "nothing" subtracted): parsing alone, compiling, the tag check and the
// runtime's `execute` on the decoded inputs, each for the requests of
// request-cost.mjs.
import { test } from "../../tests/js/harness.mjs";
import { REQUEST_CASES, requestTexts } from "./request-texts.mjs";
import { readRequest } from "../../quelt/entry/protocol.mjs";
import { compilePure } from "../../quelt/entry/pipelines.mjs";
import { loadLibraries, runtime } from "../../quelt/entry/libraries.mjs";
import { checkTag } from "../../quelt/entry/transport.mjs";

const CASES = REQUEST_CASES;
await loadLibraries();
const texts = await requestTexts();

const prepared = {};
for (const [name, raw] of Object.entries(texts)) {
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
