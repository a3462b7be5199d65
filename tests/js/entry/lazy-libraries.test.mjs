// The entry loads the compiler, project and runtime units only once a request
// has been read: a refused request is answered without them. This file
// imports none of them itself, so the first tests see them unloaded.
import { test, assertEqual } from "../harness.mjs";
import * as libraries from "../../../quelt/entry/libraries.mjs";
import { readRequest } from "../../../quelt/entry/protocol.mjs";
import { compilePure, runOutputs } from "../../../quelt/entry/pipelines.mjs";
import { errorLine, rawRequest, answerRaw as answer } from "./request-support.mjs";

const PURE = "brindlet m { input a: Int output a }";

test("requests refused while they are read are answered without loading the library units", async () => {
  const canonical = await rawRequest({ files: { "main.quelt": PURE } });
  const cases = [
    ["not JSON", "{", "NATIVE_REQUEST", "request"],
    ["not canonical", canonical + "\n", "NATIVE_REQUEST", "request"],
    ["wrong format", canonical.replace("json-v1", "json-v2"), "NATIVE_REQUEST", "request"],
    ["entry not a text", canonical.replace('"entry":"main.quelt"', '"entry":7'), "NATIVE_REQUEST", "request"],
    ["bad input node", canonical.replace('"inputs":[]', '"inputs":[["a",{"tag":"number","bits":"x"}]]'), "NATIVE_REQUEST", "request"],
    ["input nested too deep", canonical.replace('"inputs":[]', `"inputs":[["a",${"{\"tag\":\"array\",\"items\":[".repeat(66)}${"]}".repeat(66)}]]`), "NATIVE_TRANSPORT_LIMIT", "transport"],
    ["bad budget", canonical.replace('"budget":{}', '"budget":{"maxSteps":0}'), "NATIVE_REQUEST", "request"],
  ];
  for (const [label, raw, code, phase] of cases) {
    assertEqual(await answer(raw), errorLine(code, phase), label);
    assertEqual(libraries.compiler, null, `${label}: compiler not loaded`);
    assertEqual(libraries.project, null, `${label}: project not loaded`);
    assertEqual(libraries.runtime, null, `${label}: runtime not loaded`);
  }
});

test("a check is answered without loading the runtime, whatever its outcome", async () => {
  const unknown = { tag: "truth", value: "unknown" };
  const cases = [
    ["contract", { files: { "main.quelt": PURE }, inputs: [["a", unknown]] },
      '{"format":"quelt-native-project-json-v1","status":"ok","profile":"closed-pure-native-project-macos-v1","contract":{"name":"m","astVersion":1,"inputs":[{"name":"a","type":"Int","hasDefault":false}],"outputs":["a"]}}\n'],
    ["compile fault", { files: { "main.quelt": "brindlet m { output a }" } }, null],
  ];
  for (const [label, request, expected] of cases) {
    const line = await answer(await rawRequest({ operation: "check", ...request }));
    if (expected !== null) assertEqual(line, expected, label);
    else assertEqual(line.includes('"phase":"compile"'), true, `${label}: ${line}`);
    assertEqual(libraries.compiler !== null, true, `${label}: compiler loaded`);
    assertEqual(libraries.runtime, null, `${label}: runtime not loaded`);
  }
});

test("an unknown Truth read before the runtime is loaded reaches the run as the runtime's unknown value", async () => {
  const files = { "main.quelt": "brindlet m { input t: Truth input ts: Truth[] input o: Int? output t output ts output o }" };
  const unknown = { tag: "truth", value: "unknown" };
  const inputs = [["t", unknown], ["ts", { tag: "array", items: [{ tag: "truth", value: "yes" }, unknown] }], ["o", unknown]];
  const request = readRequest(await rawRequest({ operation: "run", files, inputs }), null);
  assertEqual(libraries.runtime, null, "read without the runtime");
  const program = await compilePure(request);
  const { UNKNOWN } = libraries.runtime;
  assertEqual(request.inputs[0].value, UNKNOWN, "a top-level input");
  assertEqual(request.inputs[1].value[1], UNKNOWN, "an array item");
  const outputs = await runOutputs(program, request);
  assertEqual(
    JSON.stringify(outputs),
    JSON.stringify([
      ["t", unknown],
      ["ts", { tag: "array", items: [{ tag: "truth", value: "yes" }, unknown] }],
      ["o", unknown],
    ]),
  );
});
