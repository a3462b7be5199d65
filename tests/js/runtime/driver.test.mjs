import { assert, assertDeepEqual, assertEqual, assertRejects, test } from "../harness.mjs";
import { compileModule } from "quelt/compiler.mjs";
import * as runtime from "quelt/runtime.mjs";
import { ReactiveSession, RuntimeDiagnostic, UNKNOWN, createRuntimeCache, execute, isRunReceipt, runtimeCacheStats } from "quelt/runtime.mjs";
import { cacheRecord } from "../../../quelt/runtime/driver/cache.mjs";
import { adapter, runtimeHash, slowAdapter, utf8Bytes } from "./driver-support.mjs";

const fault = (code, message) => ({ type: RuntimeDiagnostic, code, message });
const STEP_BUDGET = fault("STEP_BUDGET", "Исчерпан общий бюджет шагов.");
const OUTPUT_BUDGET = fault("OUTPUT_BUDGET", "Полный результат превышает общий бюджет выходных байтов.");
const DEADLINE = fault("DEADLINE", "Истёк срок выполнения.");
const CANCELLED = fault("CANCELLED", "Выполнение отменено.");
const DB = { interfaces: { "db.get": { params: ["Text"], result: "Int", effects: ["read"] } } };

const CHAIN = "brindlet m { input x: Int derive d: Int = x + 1 derive e: Int = d * 2 output e }";

test("a run without derives: the whole receipt", async () => {
  const source = "brindlet m { input x: Int output x }";
  const program = compileModule(source);
  const receipt = await execute(program, { x: 5 });
  const sourceHash = await runtimeHash(`{"source":${JSON.stringify(source)}}`);
  const inputHash = await runtimeHash('{"type":"Int","value":5}');
  const size = receipt.metrics.runOutputBytes;
  assertEqual(size, utf8Bytes(JSON.stringify(receipt)), "the receipt states its own size");
  assertDeepEqual(JSON.parse(JSON.stringify(receipt)), {
    kind: "quelt-run-receipt",
    version: 1,
    status: "success",
    program: { name: "m", version: 1, sourceHash },
    programSource: source,
    values: { x: 5 },
    outputs: { x: 5 },
    metrics: {
      steps: 0, adapterCalls: 0, inputTokens: 0, outputTokens: 0, reasoningTokens: 0, usageComplete: true,
      runSteps: 0, runAdapterCalls: 0, cacheHits: 0, computedDerives: 0, poolHighWater: 0,
      reusedInputs: 0, inputHashes: 1, sourceHashReused: false, dependencyHashes: 0, adapterHashes: 1,
      cacheKeysBuilt: 0, cacheKeysReused: 0, outputBytes: size, runOutputBytes: size,
    },
    trace: [],
    versions: { programSourceHash: sourceHash, adapters: {}, inputs: { x: inputHash } },
    validation: { scope: "types-and-execution", types: true, checks: [], externalTruthVerified: false },
  });
  const frozen = [receipt, receipt.program, receipt.values, receipt.outputs, receipt.metrics, receipt.trace,
    receipt.versions, receipt.versions.adapters, receipt.versions.inputs, receipt.validation, receipt.validation.checks];
  assert(frozen.every(Object.isFrozen), "everything in the receipt is frozen");
  assertDeepEqual(Object.keys(receipt.metrics).slice(-2), ["outputBytes", "runOutputBytes"]);
  // the source hash is computed once per Program object
  assertEqual((await execute(program, { x: 5 })).metrics.sourceHashReused, true);
});

test("values list inputs, then derives in evaluation order; outputs follow the declared order", async () => {
  const program = compileModule(
    "brindlet m { input b: Int input a: Int = 1 input o: Int? derive z: Int = a + b derive y: Int = z + 1 output y output b output z }",
  );
  const receipt = await execute(program, { b: 2, o: null });
  assertDeepEqual(Object.keys(receipt.values), ["b", "a", "o", "z", "y"]);
  assertEqual(receipt.values.o, UNKNOWN);
  assertDeepEqual(Object.keys(receipt.outputs), ["y", "b", "z"]);
  assertDeepEqual({ ...receipt.outputs }, { y: 4, b: 2, z: 3 });
  assertDeepEqual(receipt.trace.map((entry) => [entry.derive, entry.status, [...entry.dependencies], entry.cacheable, entry.unknown]), [
    ["z", "computed", ["b", "a"], true, false],
    ["y", "computed", ["z"], true, false],
  ]);
  assertEqual(receipt.metrics.computedDerives, 2);
  // z is needed by y: an Int takes the plain form, so nothing is hashed for it
  assertEqual(receipt.metrics.dependencyHashes, 0);
  assertEqual(receipt.metrics.inputHashes, 3);
});

test("step budget: one step per derive before anything else", async () => {
  const withDerive = compileModule(CHAIN);
  await assertRejects(execute(withDerive, { x: 1 }, { budget: { maxSteps: 0 } }), STEP_BUDGET);
  const withoutDerives = compileModule("brindlet m { input x: Int output x }");
  assertEqual((await execute(withoutDerives, { x: 1 }, { budget: { maxSteps: 0 } })).outputs.x, 1);
  // d = x + 1 costs 3 nodes, e = d * 2 costs 3: with the two per-derive steps, 8 in all
  const receipt = await execute(withDerive, { x: 1 }, { budget: { maxSteps: 8 } });
  assertEqual(receipt.metrics.runSteps, 8);
  await assertRejects(execute(withDerive, { x: 1 }, { budget: { maxSteps: 7 } }), STEP_BUDGET);
});

test("the output budget charges the whole receipt, and only after every derive ran", async () => {
  const program = compileModule(CHAIN);
  const cache = createRuntimeCache();
  await assertRejects(execute(program, { x: 1 }, { budget: { maxOutputBytes: 1 }, cache }), OUTPUT_BUDGET);
  const stats = runtimeCacheStats(cache);
  assertEqual(stats.misses + stats.hits + stats.admissions + stats.computedEntries, 0, "a failed run leaves the cache alone");
  const size = (await execute(program, { x: 1 })).metrics.runOutputBytes;
  const exact = await execute(program, { x: 1 }, { budget: { maxOutputBytes: size } });
  assertEqual(exact.metrics.outputBytes, size);
  await assertRejects(execute(program, { x: 1 }, { budget: { maxOutputBytes: size - 1 } }), OUTPUT_BUDGET);
});

test("cache keys, versions and hits", async () => {
  const program = compileModule(CHAIN);
  const cache = createRuntimeCache();
  const first = await execute(program, { x: 4 }, { cache });
  const sourceHash = first.versions.programSourceHash;
  const adapterHash = await runtimeHash("{}");
  const inputVersion = await runtimeHash('{"type":"Int","value":4}');
  const entries = cacheRecord(cache).entries;
  assertDeepEqual([...entries.keys()], [
    `${sourceHash}:${adapterHash}:d:h:${inputVersion}`,
    `${sourceHash}:${adapterHash}:e:p:{"type":"Int","value":5}`,
  ]);
  const [dEntry, eEntry] = [...entries.values()];
  assertEqual(dEntry.value, 5);
  assertEqual(dEntry.version, 'p:{"type":"Int","value":5}');
  assertEqual(eEntry.value, 10);
  assertEqual(eEntry.version, undefined, "no cacheable derive depends on e");
  assertEqual(first.metrics.cacheKeysBuilt, 2);

  // a Program compiled again from the same source shares the keys
  const second = await execute(compileModule(CHAIN), { x: 4 }, { cache });
  assertDeepEqual(second.trace.map((entry) => entry.status), ["cache-hit", "cache-hit"]);
  assertEqual(second.metrics.cacheHits, 2);
  assertEqual(second.metrics.computedDerives, 0);
  assertEqual(second.metrics.runSteps, 2, "a hit costs its one per-derive step");
  assertEqual(second.outputs.e, 10);
  assert(second.values.d === first.values.d);
  const stats = runtimeCacheStats(cache);
  assertDeepEqual([stats.hits, stats.misses, stats.admissions, stats.computedEntries], [2, 2, 2, 2]);
});

test("derives of schema and Result types are not cached; a Result dependency has its own version", async () => {
  const source =
    "result R: Int fn okf(v: Int) -> Int { return v } fn errf(e: Text) -> Int { return 0 } " +
    "fn wrap(x: Int) -> R { return x |> ok(R) } brindlet m { input x: Int derive r: R = wrap(x) derive y: Int = r |> match(okf, errf) output y }";
  const program = compileModule(source);
  const cache = createRuntimeCache();
  const receipt = await execute(program, { x: 5 }, { cache });
  assertDeepEqual({ ...receipt.values.r }, { tag: "ok", value: 5 });
  assertDeepEqual(receipt.trace.map((entry) => entry.cacheable), [false, true]);
  assertEqual(receipt.metrics.dependencyHashes, 1);
  const sourceHash = receipt.versions.programSourceHash;
  const resultVersion = await runtimeHash(
    `{"payload":5,"result":"R","schema":"quelt-result-dependency-v1","sourceHash":"${sourceHash}","successType":"Int","tag":"ok"}`,
  );
  const adapterHash = await runtimeHash("{}");
  assertDeepEqual([...cacheRecord(cache).entries.keys()], [`${sourceHash}:${adapterHash}:y:h:${resultVersion}`]);
});

test("a schema derive holds the admitted Record data and is versioned under its schema name", async () => {
  const program = compileModule(
    'schema S { a: Int } brindlet m { input r: Record derive s: S = r |> asSchema(S) derive t: Int = s |> field("a") output t }',
  );
  const cache = createRuntimeCache();
  const receipt = await execute(program, { r: { a: 7, b: "x" } }, { cache });
  assertEqual(receipt.outputs.t, 7);
  assert(receipt.values.s === receipt.values.r, "the schema value is the Record data itself");
  assertDeepEqual(receipt.trace.map((entry) => entry.cacheable), [false, true]);
  assertEqual(receipt.metrics.dependencyHashes, 1);
  const version = await runtimeHash('{"type":"S","value":{"a":7,"b":"x"}}');
  const key = [...cacheRecord(cache).entries.keys()][0];
  assert(key.endsWith(`:t:h:${version}`), key);
});

test("foreign failures become EXECUTION_FAILURE; diagnostics pass unchanged", async () => {
  const program = compileModule('brindlet m { use db input x: Int derive d: Int = db.get("k") + x output d }', DB);
  const own = new RuntimeDiagnostic("OWN_CODE", "своё");
  const cases = [
    [() => { throw new Error(""); }, fault("EXECUTION_FAILURE", "Исполнение завершилось ошибкой.")],
    [() => { throw new Error("boom"); }, fault("EXECUTION_FAILURE", "boom")],
    [() => Promise.reject(new TypeError("bad")), fault("EXECUTION_FAILURE", "bad")],
    [() => { throw "text"; }, fault("EXECUTION_FAILURE", "Исполнение завершилось ошибкой.")],
    [() => { throw own; }, fault("OWN_CODE", "своё")],
    [() => "five", fault("VALUE_TYPE", "Int требует безопасное целое число.")],
  ];
  for (const [answer, expected] of cases) {
    const { provider } = adapter(answer);
    await assertRejects(execute(program, { x: 1 }, { adapters: { "db.get": provider }, capabilities: ["read"] }), expected, expected.message);
  }
  const { provider, calls } = adapter(() => ({ value: 41, usage: { inputTokens: 3, outputTokens: 4 } }));
  const receipt = await execute(program, { x: 1 }, { adapters: { "db.get": provider }, capabilities: ["read"] });
  assertEqual(receipt.outputs.d, 42);
  assertDeepEqual(calls[0].values, ["k"]);
  assertEqual(calls[0].context.programSourceHash, receipt.versions.programSourceHash);
  assertDeepEqual(receipt.trace.map((entry) => entry.adapter ?? entry.derive), ["db.get", "d"]);
  assertEqual(receipt.trace[1].cacheable, false);
  assertDeepEqual({ ...receipt.versions.adapters }, { "db.get": "1" });
  const m = receipt.metrics;
  assertDeepEqual([m.adapterCalls, m.runAdapterCalls, m.inputTokens, m.outputTokens, m.reasoningTokens, m.usageComplete, m.poolHighWater],
    [1, 1, 3, 4, null, false, 1]);
});

test("a derive reaching an adapter through an effect function is evaluated and never cached", async () => {
  const program = compileModule(
    'effect fn load(k: Text) -> Int { return db.get(k) } brindlet m { use db input x: Int ' +
      'derive a: Int = load("k") + x derive b: Int = x * 3 output a output b }',
    DB,
  );
  assertEqual(program.version, 26);
  const { provider, calls } = adapter(async (values) => values[0].length);
  const cache = createRuntimeCache();
  const receipt = await execute(program, { x: 10 }, { adapters: { "db.get": provider }, capabilities: ["read"], cache });
  assertDeepEqual({ ...receipt.outputs }, { a: 11, b: 30 });
  assertEqual(calls.length, 1);
  assertDeepEqual(receipt.trace.map((entry) => [entry.adapter ?? entry.derive, entry.cacheable]), [["db.get", undefined], ["a", false], ["b", true]]);
  assertEqual(runtimeCacheStats(cache).admissions, 1);
});

test("the adapter hash ignores adapter order and follows version texts", async () => {
  const program = compileModule(CHAIN);
  const one = adapter(() => 1, "1").provider;
  const two = adapter(() => 2, "2").provider;
  const hashOf = async (adapters) => {
    const cache = createRuntimeCache();
    await execute(program, { x: 1 }, { adapters, cache });
    return [...cacheRecord(cache).entries.keys()][0].split(":")[1];
  };
  const forward = await hashOf({ "a.x": one, "b.y": two });
  assertEqual(forward, await runtimeHash('{"a.x":"1","b.y":"2"}'));
  assertEqual(await hashOf({ "b.y": two, "a.x": one }), forward);
  assert((await hashOf({ "a.x": one, "b.y": adapter(() => 2, "3").provider })) !== forward);
});

test("cancellation and the deadline", async () => {
  const program = compileModule('brindlet m { use db input x: Int derive d: Int = db.get("k") output d }', DB);
  const run = (provider, options) => execute(program, { x: 1 }, { adapters: { "db.get": provider }, capabilities: ["read"], ...options });

  const timed = slowAdapter(5000, 1);
  await assertRejects(run(timed.provider, { budget: { deadlineMs: 20 } }), DEADLINE);
  assert(timed.seen[0].aborted, "the deadline aborts the adapter's job");

  for (const [reason, expected] of [[new Error("stop"), CANCELLED], [new RuntimeDiagnostic("MINE", "m"), fault("MINE", "m")]]) {
    const controller = new AbortController();
    const slow = slowAdapter(5000, 1);
    const pending = run(slow.provider, { signal: controller.signal });
    while (slow.seen.length === 0) await new Promise((resolve) => setTimeout(resolve, 1));
    controller.abort(reason);
    await assertRejects(pending, expected);
    assert(slow.seen[0].aborted);
  }

  // an already aborted signal stops the run before anything is hashed
  const fresh = compileModule(CHAIN);
  const controller = new AbortController();
  controller.abort(new RuntimeDiagnostic("EARLY", "e"));
  await assertRejects(execute(fresh, { x: 1 }, { signal: controller.signal }), fault("EARLY", "e"));
  assertEqual((await execute(fresh, { x: 1 })).metrics.sourceHashReused, false);
});

test("receipts are recognised by identity and by Program", async () => {
  const program = compileModule(CHAIN);
  const other = compileModule(CHAIN);
  const receipt = await execute(program, { x: 1 });
  assert(isRunReceipt(receipt));
  assert(isRunReceipt(receipt, program));
  assert(!isRunReceipt(receipt, other));
  assert(!isRunReceipt(receipt, undefined));
  assert(!isRunReceipt({ ...receipt }));
  assert(!isRunReceipt(JSON.parse(JSON.stringify(receipt))));
});

test("refusals before the run reach the caller unchanged", async () => {
  const program = compileModule(CHAIN);
  const cases = [
    [() => execute(JSON.parse(JSON.stringify(program)), { x: 1 }), fault("UNCOMPILED_PROGRAM", "Исполняется только программа, выданная compiler.mjs.")],
    [() => execute(program, { y: 1 }), fault("INPUT_SCHEMA", "Передан необъявленный вход.")],
    [() => execute(program, {}), fault("MISSING_INPUT", "Отсутствует вход x.")],
    [() => execute(program, { x: 1 }, { verbose: true }), fault("OPTIONS_SCHEMA", "Неизвестная настройка исполнителя.")],
    [() => execute(program, { x: 1 }, { budget: { deadlineMs: 0 } }), fault("BUDGET_SCHEMA", "Неверная граница deadlineMs.")],
    [() => execute(program, { x: 1 }, { budget: { maxConcurrent: 0 } }), fault("BUDGET_SCHEMA", "Неверная граница maxConcurrent.")],
  ];
  for (const [call, expected] of cases) await assertRejects(call, expected, expected.message);
});

// A second look at the execution driver, its identities and its receipts.
// Digests below were computed with an independent SHA-256 tool over
// "KORVANTIS/runtime/v1", one NUL byte and the canonical text shown beside them.
const DIGEST = {
  // {"type":"Int","value":5}
  int5: "eabdeeccf231877e89a98c40784363d083a803172e65c889c3ca0e32bee84b5b",
  // {"type":"Int?","value":5}
  optionalInt5: "0cfb17d4cc62c9e60c8372bfc8823524eaa90a1f061900a1b5cb92a00707de60",
  // {}
  noAdapters: "f6dfaed9813c1ccb240fd0beb2f8a41ea7f7df5c063becd6c70f20a4d5981025",
  // {"a.x":"1","b.y":"2"}
  twoAdapters: "2fc259e81893dad772705480386bcde1b3be33995ac7515a8d94b0108934a8ae",
  // {"type":"Truth","value":"yes"}
  truthYes: "81a21047613f737a84495899d0aacd765a2678afdef45ae7e53706f21831f622",
  // {"source":"brindlet m { input x: Int output x }"}
  plainSource: "16143df7c835a528e8ce24c7e01b537ff878f4b23acaa9307a5dba1d32b5af07",
  // {"astVersion":2,"source":LOCALS}
  localsSource: "16d15c2a55406a0d13a12a3c3915b29b214cf3ac39675eb8d3cdf86996c3bb9c",
  // {"source":LOCALS}, the form of AST version 1 only
  localsSourceAsVersion1: "8287846369baa0cd52e9bed3e4d7d089711d1d2d7e3cd89b2c7470b69c9f0a26",
};
const LOCALS = "fn f(a: Int) -> Int { let b: Int = a + 1; return b } brindlet m { input x: Int derive d: Int = f(x) output d }";

const cacheKeys = (cache) => [...cacheRecord(cache).entries.keys()];

test("source, input and adapter identities are the documented digests", async () => {
  const plain = await execute(compileModule("brindlet m { input x: Int output x }"), { x: 5 });
  assertEqual(plain.program.version, 1);
  assertEqual(plain.versions.programSourceHash, DIGEST.plainSource);
  assertEqual(plain.program.sourceHash, DIGEST.plainSource);
  assertDeepEqual({ ...plain.versions.inputs }, { x: DIGEST.int5 });

  const program = compileModule(LOCALS);
  assertEqual(program.version, 2);
  const cache = createRuntimeCache();
  const receipt = await execute(program, { x: 5 }, { cache });
  assertEqual(receipt.versions.programSourceHash, DIGEST.localsSource);
  assert(receipt.versions.programSourceHash !== DIGEST.localsSourceAsVersion1, "from version 2 the AST version is hashed too");
  assertDeepEqual(cacheKeys(cache), [`${DIGEST.localsSource}:${DIGEST.noAdapters}:d:h:${DIGEST.int5}`]);

  // the adapter record is hashed whether or not the Program uses adapters
  const provider = (version) => ({ version, invoke: () => 0 });
  const withAdapters = createRuntimeCache();
  await execute(program, { x: 5 }, { cache: withAdapters, adapters: { "b.y": provider("2"), "a.x": provider("1") } });
  assertDeepEqual(cacheKeys(withAdapters), [`${DIGEST.localsSource}:${DIGEST.twoAdapters}:d:h:${DIGEST.int5}`]);

  // the same value under two declared types has two versions
  const typed = await execute(compileModule("brindlet m { input a: Int input b: Int? output a }"), { a: 5, b: 5 });
  assertDeepEqual({ ...typed.versions.inputs }, { a: DIGEST.int5, b: DIGEST.optionalInt5 });
});

test("derive versions in cache keys: plain scalars and unknown, hashed texts", async () => {
  const chain = (type) => `brindlet m { input x: ${type} derive d: ${type} = x derive e: ${type} = d output e }`;
  const cases = [
    [chain("Float"), { x: -0 }, 'p:{"type":"Float","value":-0}'],
    [chain("Float"), { x: 0 }, 'p:{"type":"Float","value":0}'],
    [chain("Int?"), { x: null }, 'p:{"type":"Int?","value":{"kind":"quelt-unknown"}}'],
    [chain("Truth"), { x: "unknown" }, 'p:{"type":"Truth","value":{"kind":"quelt-unknown"}}'],
    [chain("Truth"), { x: "yes" }, `h:${DIGEST.truthYes}`],
  ];
  for (const [source, inputs, version] of cases) {
    const cache = createRuntimeCache();
    const receipt = await execute(compileModule(source), inputs, { cache });
    const label = `${source} ${JSON.stringify(inputs)}`;
    const keys = cacheKeys(cache);
    assertEqual(keys[1].slice(keys[1].indexOf(":e:") + 3), version, label);
    assertEqual(receipt.metrics.dependencyHashes, version.startsWith("h:") ? 1 : 0, label);
    assertEqual(receipt.trace[0].unknown, receipt.values.d === UNKNOWN, label);
  }
  // a derive without dependencies: the key ends in its name and a colon
  const cache = createRuntimeCache();
  const constant = await execute(compileModule("brindlet m { derive d: Int = 5 output d }"), {}, { cache });
  assertDeepEqual(cacheKeys(cache), [`${constant.versions.programSourceHash}:${DIGEST.noAdapters}:d:`]);
});

test("receipt size is counted in UTF-8 bytes of its JSON text", async () => {
  const fresh = () => compileModule('brindlet m { input t: Text derive d: Text = t + "жёлтый 😀" output d }');
  const receipt = await execute(fresh(), { t: "é" });
  const text = JSON.stringify(receipt);
  const size = new TextEncoder().encode(text).length;
  assert(size > text.length, "the receipt holds multi-byte characters");
  assertEqual(receipt.metrics.runOutputBytes, size);
  assertEqual(receipt.metrics.outputBytes, size);
  // a fresh Program each time, so that sourceHashReused (and the size) stays the same
  assertEqual((await execute(fresh(), { t: "é" }, { budget: { maxOutputBytes: size } })).metrics.runOutputBytes, size);
  await assertRejects(execute(fresh(), { t: "é" }, { budget: { maxOutputBytes: size - 1 } }), OUTPUT_BUDGET);
});

test("an output budget refusal comes after every derive was charged and commits nothing", async () => {
  const program = compileModule("brindlet m { input x: Int derive d: Int = x + 1 output d }");
  const cache = createRuntimeCache();
  const session = new ReactiveSession(program, { budget: { maxOutputBytes: 1 }, cache });
  await assertRejects(session.update({ x: 1 }), OUTPUT_BUDGET);
  // one step for the derive and three for its nodes stay charged; no bytes are
  assertDeepEqual([session.metrics.steps, session.metrics.outputBytes], [4, 0]);
  const stats = runtimeCacheStats(cache);
  assertDeepEqual([stats.entries, stats.misses, stats.computedEntries], [0, 0, 0]);
  // the failed run left no accepted inputs behind
  await assertRejects(session.update({}), fault("MISSING_INPUT", "Отсутствует вход x."));
});

// A caller signal shaped like an abort signal, recording its listeners.
function recordingSignal(aborted, reason) {
  const added = [];
  const removed = [];
  return {
    added,
    removed,
    signal: {
      aborted,
      reason,
      addEventListener: (type, listener, options) => added.push([type, listener, options]),
      removeEventListener: (type, listener) => removed.push([type, listener]),
    },
  };
}

test("the caller's signal: one once-only listener, removed after success and failure", async () => {
  const program = compileModule("brindlet m { input x: Int derive d: Int = x + 1 output d }");
  for (const [budget, expected] of [[{}, null], [{ maxSteps: 0 }, STEP_BUDGET]]) {
    const { signal, added, removed } = recordingSignal(false);
    const run = execute(program, { x: 1 }, { signal, budget });
    if (expected === null) await run;
    else await assertRejects(run, expected);
    assertEqual(added.length, 1);
    assertEqual(added[0][0], "abort");
    assertEqual(added[0][2].once, true);
    assertDeepEqual(removed, [["abort", added[0][1]]]);
  }
});

test("an already aborted signal refuses the run before anything is hashed or charged", async () => {
  const own = new RuntimeDiagnostic("MINE", "своё");
  for (const [reason, expected] of [[undefined, CANCELLED], [new Error("stop"), CANCELLED], ["text", CANCELLED], [own, fault("MINE", "своё")]]) {
    const program = compileModule("brindlet m { input x: Int derive d: Int = x + 1 output d }");
    const { signal, removed } = recordingSignal(true, reason);
    const cache = createRuntimeCache();
    await assertRejects(execute(program, { x: 1 }, { signal, cache }), expected);
    assertEqual(removed.length, 1);
    assertEqual(runtimeCacheStats(cache).misses, 0);
    const later = await execute(program, { x: 1 });
    assertEqual(later.metrics.sourceHashReused, false, "the refused run started no source hash");
  }
});

test("a pure computation is stopped by its own deadline", async () => {
  const derives = Array.from({ length: 40 }, (_, index) => `derive d${index}: Int = x |> repeat(next, ${index})`).join(" ");
  const program = compileModule(`fn next(a: Int, i: Int) -> Int { return a + i } brindlet m { input x: Int ${derives} output d0 }`);
  const cache = createRuntimeCache();
  await assertRejects(execute(program, { x: 4096 }, { cache, budget: { deadlineMs: 1, maxSteps: 100000000 } }), DEADLINE);
  assertEqual(runtimeCacheStats(cache).misses, 0);
});

test("the runtime module exports exactly its public interface", () => {
  assertDeepEqual(Object.keys(runtime).sort(), [
    "DEFAULT_BUDGET", "FUNCTION_SORT_BY_LIMITS", "RECORD_JSON_LIMITS", "RUNTIME_CACHE_LIMITS", "RUNTIME_LIMITS",
    "ReactiveSession", "RuntimeDiagnostic", "TEXT_PARSE_FLOAT_LIMITS", "TEXT_PARSE_INT_LIMITS", "TaskPool", "UNKNOWN",
    "createRuntimeCache", "execute", "isRunReceipt", "isUnknown", "runtimeCacheStats",
  ]);
});

test("every expression kind passes the effect analysis, and a second run is served from the cache", async () => {
  const db = { interfaces: { "db.get": { params: ["Text"], result: "Int", effects: [] } } };
  const derives = [
    "a: Int[] = xs |> each(inc)", "b: Int[] = xs |> filter(pos)", "c: Int = xs |> fold(add, 0)",
    "d: Int = 3 |> repeat(add, 0)", "e: Int[] = xs |> sortBy(inc)", "f: Int[] = a |> concat(b) |> append(7)",
    "g: Int? = f |> at(0)", 'h: Truth = t |> contains("x")', "i: Text = t |> slice(0, 1)", "j: Text[] = r |> keys()",
    "k: Text = r |> toJson()", 'l: Int? = "12" |> parseInt()', 'l2: Float? = "1.5" |> parseFloat()', "n: Text = 5 |> toText()",
    "p: Int = 7 |> quotient(2)", "q: Int = 7 |> remainder(2)", "s1: Truth = o |> present()", "s2: Int = o |> orElse(1)",
    's3: Record = r |> withField("z", 1) |> withoutField("z")', "s4: Int = 5 |> bitAnd(3)", "s5: Int = 5 |> bitNot()",
    "s6: S = r |> asSchema(S)", 's7: Int = s6 |> field("a")', "s8: Record = s6 |> toRecord()", "s9: R = 4 |> ok(R)",
    "s10: Int = s9 |> match(okf, errf)", "s11: Int = 0 - c", "s12: Int = load(t) + 1", "s13: Int = db.get(t)",
    's14: Record = {u: [1, 2], v: c}',
  ];
  const source =
    "schema S { a: Int } result R: Int fn inc(v: Int) -> Int { return v + 1 } fn pos(v: Int) -> Truth { return v > 0 } " +
    "fn add(s: Int, v: Int) -> Int { return s + v } fn okf(v: Int) -> Int { return v } fn errf(e: Text) -> Int { return 0 } " +
    "effect fn load(k: Text) -> Int { return db.get(k) } " +
    `brindlet m { use db input xs: Int[] input t: Text input r: Record input o: Int? ${derives.map((d) => "derive " + d).join(" ")} output c }`;
  const program = compileModule(source, db);
  assertEqual(program.version, 26);
  const uncached = new Set(["s6", "s9", "s12", "s13"]);
  const options = { adapters: { "db.get": { version: "1", invoke: (values) => values[0].length } }, cache: createRuntimeCache() };
  const inputs = { xs: [3, -1, 2], t: "xy", r: { a: 1, b: 2 }, o: null };
  const first = await execute(program, inputs, options);
  const traced = first.trace.filter((entry) => entry.derive !== undefined);
  assertDeepEqual(traced.map((entry) => entry.cacheable), traced.map((entry) => !uncached.has(entry.derive)));
  const second = await execute(compileModule(source, db), inputs, options);
  const statuses = second.trace.filter((entry) => entry.derive !== undefined).map((entry) => [entry.derive, entry.status]);
  assertDeepEqual(statuses, traced.map((entry) => [entry.derive, uncached.has(entry.derive) ? "computed" : "cache-hit"]));
  assertDeepEqual([second.metrics.cacheHits, second.metrics.computedDerives], [derives.length - 4, 4]);
  assertDeepEqual({ ...second.values }, { ...first.values });
});
