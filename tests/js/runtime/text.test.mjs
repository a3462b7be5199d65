import { assert, assertDeepEqual, assertEqual, assertThrows, test } from "../harness.mjs";
import { RuntimeDiagnostic } from "../../../quelt/runtime/values/diagnostics.mjs";
import { textJoinBytes, textOperation, utf8Length } from "../../../quelt/runtime/values/text.mjs";
import { countingContext, seededRandom } from "./fake-context.mjs";

const fault = (code, message) => ({ type: RuntimeDiagnostic, code, message });
const JOIN_BYTES = fault("TEXT_JOIN_BYTES", "Полный результат join превышает лимит UTF-8.");
const run = (op, value, argument, ctx = countingContext()) => textOperation(op, value, argument, ctx);

test("UTF-8 length counts pairs as 4 and unpaired surrogates as 3", () => {
  const cases = [
    ["", 0], ["a", 1], ["\u00e9", 2], ["\u20ac", 3], ["\u{1f600}", 4],
    ["\ud800", 3], ["\udc00", 3], ["\udc00\ud800", 6], ["\ud800a", 4],
    ["a".repeat(100) + "\u{1f600}" + "\ud800", 107],
  ];
  for (const [value, bytes] of cases) assertEqual(utf8Length(value), bytes, JSON.stringify(value));
});

test("join", () => {
  const cases = [
    [["a", "b"], ",", "a,b"],
    [[], ",", ""],
    [["only"], "--", "only"],
    [["a", "", "b"], "", "ab"],
  ];
  for (const [values, separator, expected] of cases) {
    assertDeepEqual(run("join", values, separator), { value: expected, type: "Text" });
  }
  const ctx = countingContext();
  run("join", ["ab", "c"], ",", ctx);
  assertDeepEqual(ctx.charges, [1, 1, 4], "one step per item, then every code unit of the result");
});

test("join size is exact, including pairs formed across a separator", () => {
  const cases = [
    [["x".repeat(65536)], "", true],
    [["x".repeat(65535), "y"], ",", false],
    [["x".repeat(65534), "y"], ",", true],
    // a high surrogate ending an item plus a low one starting the separator make a 4-byte pair
    [["x".repeat(65530) + "\ud83d", "ab"], "\ude00", true],
    [["x".repeat(65531) + "\ud83d", "ab"], "\ude00", false],
    // an unpaired high surrogate at the very end counts 3
    [["x".repeat(65533), "\ud83d"], "", true],
    [["x".repeat(65534), "\ud83d"], "", false],
    [["\u20ac".repeat(21845), "a"], "", true],
    [["\u20ac".repeat(21845), "ab"], "", false],
  ];
  for (const [values, separator, passes] of cases) {
    const ctx = countingContext();
    if (passes) textJoinBytes(values, separator, ctx);
    else {
      assertThrows(() => textJoinBytes(values, separator, ctx), JOIN_BYTES);
      assertThrows(() => run("join", values, separator), JOIN_BYTES);
    }
  }
});

test("split", () => {
  const cases = [
    ["a,,b", ",", ["a", "", "b"]],
    ["", ",", [""]],
    [",a,", ",", ["", "a", ""]],
    ["aaaa", "aa", ["", "", ""]],
    ["abc", "x", ["abc"]],
    ["a\u{1f600}b", "\ude00", ["a\ud83d", "b"]],
  ];
  for (const [value, separator, parts] of cases) {
    const result = run("split", value, separator);
    assertEqual(result.type, "Text[]");
    assertDeepEqual(result.value, parts, JSON.stringify(value));
    assert(Object.isFrozen(result.value));
  }
  const ctx = countingContext();
  run("split", "a,,b", ",", ctx);
  assertDeepEqual(ctx.charges, [5, 1, 1, 1], "units of text and separator, then one per part");
});

test("split failures", () => {
  const ctx = countingContext();
  assertThrows(() => run("split", "abc", "", ctx), fault("TEXT_SPLIT_SEPARATOR", "split требует непустой разделитель."));
  assertEqual(ctx.steps, 0);
  run("split", ",".repeat(4095), ",");
  assertThrows(() => run("split", ",".repeat(4096), ","), fault("TEXT_SPLIT_ITEMS", "split содержит слишком много частей."));
  // Canonical size of the parts: 2 brackets, commas, and each part's JSON text;
  // a control character is written as a six-byte escape.
  const part = "\u0001".repeat(87381); // 524288 JSON bytes
  run("split", part + "|" + part.slice(1), "|"); // 2 + 524288 + 1 + 524282 = 1048573
  const exact = part + "|" + part.slice(1) + "x".repeat(3); // 1048576
  run("split", exact, "|");
  assertThrows(() => run("split", exact + "x", "|"), fault("TEXT_SPLIT_BYTES", "Полный массив split превышает лимит UTF-8."));
});

test("contains, startsWith and endsWith compare code units", () => {
  const cases = [
    ["contains", "abc", "", "yes"],
    ["contains", "abc", "bc", "yes"],
    ["contains", "abc", "cb", "no"],
    ["startsWith", "abc", "ab", "yes"],
    ["startsWith", "abc", "", "yes"],
    ["startsWith", "abc", "bc", "no"],
    ["endsWith", "abc", "bc", "yes"],
    ["endsWith", "abc", "abcd", "no"],
    ["endsWith", "a\u{1f600}", "\ude00", "yes"],
    ["contains", "", "", "yes"],
  ];
  for (const [op, value, argument, expected] of cases) {
    const ctx = countingContext();
    assertDeepEqual(run(op, value, argument, ctx), { value: expected, type: "Truth" }, `${op} ${argument}`);
    assertEqual(ctx.steps, value.length + argument.length);
  }
});

test("contains and split find long patterns where the engine's search does", () => {
  // Long searches use a prefix table; texts over a two-letter alphabet (and
  // a surrogate pair) make many partial matches. A repeated value keeps the
  // product of the lengths above the engine's share.
  const next = seededRandom(7);
  const random = (n) => Math.floor(next() * n);
  const letters = ["a", "b", "\ud83d\ude00"];
  const word = (length, alphabet) => Array.from({ length }, () => alphabet[random(alphabet.length)]).join("");
  for (let trial = 0; trial < 120; trial += 1) {
    const unit = word(1 + random(4), trial % 3 === 0 ? letters : letters.slice(0, 2));
    const pattern = unit.repeat(Math.ceil(65 / unit.length)) + (trial % 2 === 0 ? "" : word(1 + random(3), letters));
    const value = (word(random(6), letters) + (pattern + word(random(5), letters)).repeat(random(4)) + pattern.slice(0, random(pattern.length))).repeat(1 + 700 * random(2));
    const label = `${JSON.stringify(value.length)} / ${JSON.stringify(pattern.length)} (trial ${trial})`;
    assertEqual(run("contains", value, pattern).value, value.includes(pattern) ? "yes" : "no", label);
    assertDeepEqual(run("split", value, pattern).value, value.split(pattern), label);
  }
  // The adversarial case for a quadratic search: it must simply answer.
  const long = "\u00e9".repeat(32768);
  assertEqual(run("contains", long, "\u00e9".repeat(16384) + "x").value, "no");
  assertEqual(run("split", long, "\u00e9".repeat(16384) + "x").value.length, 1);
});

test("join size agrees with the UTF-8 length of the joined text around the limit", () => {
  const next = seededRandom(11);
  const random = (n) => Math.floor(next() * n);
  const units = ["\ud83d", "\ude00", "a", "\u00e9", "\u20ac"];
  const piece = () => Array.from({ length: random(4) }, () => units[random(units.length)]).join("");
  for (let trial = 0; trial < 200; trial += 1) {
    const values = Array.from({ length: 1 + random(4) }, piece);
    const separator = piece();
    // Pad the first item so that the joined text lands within 3 bytes of the limit.
    const pad = 65536 - utf8Length(values.join(separator)) + random(7) - 3;
    values[0] = "x".repeat(Math.max(0, pad)) + values[0];
    const fits = utf8Length(values.join(separator)) <= 65536;
    const label = JSON.stringify([values.map((value) => value.slice(-3)), separator]);
    if (fits) textJoinBytes(values, separator, countingContext());
    else assertThrows(() => textJoinBytes(values, separator, countingContext()), JOIN_BYTES, label);
  }
});

test("join and split bound their exact result sizes", () => {
  const joinFault = fault("TEXT_JOIN_BYTES", "Полный результат join превышает лимит UTF-8.");
  // a high surrogate ending an item and a low one starting the separator form one 4-byte character
  textJoinBytes(["a".repeat(65532) + "\uD83D", ""], "\uDE00", countingContext());
  assertThrows(() => textJoinBytes(["a".repeat(65533) + "\uD83D", ""], "\uDE00", countingContext()), joinFault);
  // a high surrogate left at the very end counts three bytes
  textJoinBytes(["a".repeat(65533), "\uD800"], "", countingContext());
  assertThrows(() => textJoinBytes(["a".repeat(65534), "\uD800"], "", countingContext()), joinFault);

  const ctx = countingContext();
  assertDeepEqual(textOperation("join", ["a", "b", "c"], "--", ctx).value, "a--b--c");
  // one step per item, then 3 + 2 x 2 units
  assertEqual(ctx.steps, 3 + 7);
  assertEqual(textOperation("join", [], ",", countingContext()).value, "");

  const many = ",".repeat(4095);
  assertEqual(textOperation("split", many, ",", countingContext()).value.length, 4096);
  assertThrows(() => textOperation("split", many + ",", ",", countingContext()), fault("TEXT_SPLIT_ITEMS", "split содержит слишком много частей."));
  const split = countingContext();
  assertDeepEqual(textOperation("split", "a,,b", ",", split).value, ["a", "", "b"]);
  // the lengths 4 + 1, then one step per part
  assertEqual(split.steps, 5 + 3);
});
