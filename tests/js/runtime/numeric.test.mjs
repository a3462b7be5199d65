import { assert, assertDeepEqual, assertEqual, assertThrows, test } from "../harness.mjs";
import { RuntimeDiagnostic } from "../../../quelt/runtime/values/diagnostics.mjs";
import { UNKNOWN, ev } from "../../../quelt/runtime/values/values.mjs";
import { compare, intBits, numeric, parseTextInt, textParseFloat, truthValue } from "../../../quelt/runtime/values/numeric.mjs";
import { countingContext, seededRandom } from "./fake-context.mjs";

const fault = (code, message) => ({ type: RuntimeDiagnostic, code, message });
const MAX = 9007199254740991;
const int = (value) => ev(value, "Int");
const float = (value) => ev(value, "Float");
const text = (value) => ev(value, "Text");
const unknown = ev(UNKNOWN, "Int?");

test("arithmetic on typed values", () => {
  const cases = [
    ["+", int(MAX - 1), int(1), MAX, "Int"],
    ["-", int(-MAX + 1), int(1), -MAX, "Int"],
    ["*", int(-3), int(0), 0, "Int"],
    ["-", int(5), int(5), 0, "Int"],
    ["*", int(94906265), int(94906265), 9007199136250225, "Int"],
    ["+", float(MAX), float(1), 9007199254740992, "Float"],
    ["/", float(1), int(2), 0.5, "Float"],
    ["/", int(1), float(4), 0.25, "Float"],
    ["*", float(-1.5), int(0), -0, "Float"],
    ["+", ev(2, "Int?"), ev(0.5, "Float?"), 2.5, "Float"],
    ["+", unknown, int(1), UNKNOWN, "Unknown"],
    ["/", int(1), ev(UNKNOWN, "Unknown"), UNKNOWN, "Unknown"],
  ];
  for (const [operator, a, b, value, type] of cases) {
    const result = numeric(operator, a, b);
    assertEqual(result.value, value, `${a.value} ${operator} ${b.value}`);
    assertEqual(result.type, type);
  }
});

test("arithmetic failures", () => {
  const cases = [
    ["+", int(MAX), int(1), fault("INT_OVERFLOW", "Переполнение Int.")],
    ["-", int(-MAX), int(1), fault("INT_OVERFLOW", "Переполнение Int.")],
    ["*", int(94906267), int(94906267), fault("INT_OVERFLOW", "Переполнение Int.")],
    ["*", int(MAX), int(-MAX), fault("INT_OVERFLOW", "Переполнение Int.")],
    ["/", int(1), int(2), fault("INTEGER_DIVISION", "Для деления требуется Float.")],
    ["/", float(1), float(0), fault("FLOAT_OVERFLOW", "Результат Float должен быть конечным.")],
    ["/", float(0), float(0), fault("FLOAT_OVERFLOW", "Результат Float должен быть конечным.")],
    ["*", float(1e300), float(1e10), fault("FLOAT_OVERFLOW", "Результат Float должен быть конечным.")],
    ["+", text("a"), int(1), fault("VALUE_TYPE", "Арифметика требует числовые значения.")],
    ["+", int(1), ev("yes", "Truth"), fault("VALUE_TYPE", "Арифметика требует числовые значения.")],
  ];
  for (const [operator, a, b, expected] of cases) assertThrows(() => numeric(operator, a, b), expected);
});

test("truthValue accepts only Truth values and unknown", () => {
  const values = ["yes", "no", UNKNOWN];
  for (const value of values) assertEqual(truthValue(value), value);
  for (const value of [true, 1, "unknown", null, { kind: "quelt-unknown" }]) {
    assertThrows(() => truthValue(value), fault("VALUE_TYPE", "Логическая операция требует Truth."));
  }
});

test("comparisons", () => {
  const cases = [
    ["==", int(2), float(2.0), "yes"],
    ["==", float(-0), int(0), "yes"],
    ["!=", float(-0), int(0), "no"],
    ["<", text("a"), text("ab"), "yes"],
    ["<", text("Z"), text("a"), "yes"],
    ["<", text("\u{10000}"), text("\ue000"), "yes"],
    [">=", text("b"), text("b"), "yes"],
    [">", int(3), float(2.5), "yes"],
    ["<=", float(2.5), int(2), "no"],
    ["==", ev("yes", "Truth"), ev("no", "Truth"), "no"],
    ["!=", text("x"), text("x"), "no"],
    ["==", unknown, int(1), UNKNOWN],
    ["<", text("a"), ev(UNKNOWN, "Text?"), UNKNOWN],
    ["~", unknown, int(1), UNKNOWN],
  ];
  for (const [operator, a, b, expected] of cases) {
    const result = compare(operator, a, b);
    assertEqual(result.value, expected, `${String(a.value)} ${operator} ${String(b.value)}`);
    assertEqual(result.type, "Truth");
  }
  assertThrows(() => compare("~", int(1), int(1)), fault("OPERATOR", "Неизвестное сравнение."));
});

test("bit operations on unsigned 32-bit Ints charge 32 steps", () => {
  const cases = [
    ["not", 0, undefined, 4294967295],
    ["not", 4294967295, undefined, 0],
    ["shl", 4294967295, 1, 4294967294],
    ["shl", 1, 31, 2147483648],
    ["shr", 4294967295, 31, 1],
    ["shr", 2147483648, 0, 2147483648],
    ["and", 4294967295, 2147483649, 2147483649],
    ["or", 2147483648, 1, 2147483649],
    ["xor", 4294967295, 1, 4294967294],
  ];
  for (const [op, value, argument, expected] of cases) {
    const ctx = countingContext();
    const result = intBits(op, int(value), argument === undefined ? undefined : int(argument), ctx);
    assertDeepEqual(result, { value: expected, type: "Int" }, `${op} ${value} ${argument}`);
    assertEqual(ctx.steps, 32);
  }
});

test("bit operation failures come before any charge", () => {
  const TYPE = fault("VALUE_TYPE", "Битовая операция требует исходный обязательный Int.");
  const VALUE = fault("INT_BITS_VALUE", "Битовое значение вне диапазона unsigned32.");
  const SHIFT = fault("INT_BITS_SHIFT", "Число сдвига вне диапазона 0..31.");
  const cases = [
    ["shl", int(1), int(32), SHIFT],
    ["shr", int(1), int(-1), SHIFT],
    ["and", int(-1), int(1), VALUE],
    ["not", int(4294967296), undefined, VALUE],
    ["or", int(1), int(4294967296), VALUE],
    ["and", ev(3, "Int?"), int(1), TYPE],
    ["and", int(3), ev(1, "Int?"), TYPE],
    ["and", ev(1.5, "Float"), int(1), TYPE],
    ["and", ev(UNKNOWN, "Int"), int(1), TYPE],
    ["and", int(1), undefined, TYPE],
    ["shl", int(-1), int(40), VALUE],
  ];
  for (const [op, receiver, argument, expected] of cases) {
    const ctx = countingContext();
    assertThrows(() => intBits(op, receiver, argument, ctx), expected, `${op}`);
    assertEqual(ctx.steps, 0);
  }
  const ctx = countingContext();
  assertThrows(() => intBits("rol", int(1), int(1), ctx), fault("EXPRESSION_KIND", "Неизвестная битовая операция."));
  assertEqual(ctx.steps, 32);
});

test("parseInt accepts exactly the canonical decimal Int texts", () => {
  const accepted = [
    ["0", 0],
    ["-0", 0],
    ["7", 7],
    ["-42", -42],
    ["9007199254740991", MAX],
    ["-9007199254740991", -MAX],
    ["900719925474099", 900719925474099],
  ];
  for (const [source, expected] of accepted) {
    const ctx = countingContext();
    assertEqual(parseTextInt(source, ctx), expected, source);
    assertEqual(ctx.steps, source.length, "one step per code unit");
  }
  const SYNTAX = fault("INT_PARSE_SYNTAX", "Ожидается полная каноническая десятичная запись Int.");
  const NO_DIGIT = fault("INT_PARSE_SYNTAX", "Ожидается хотя бы одна цифра Int.");
  const RANGE = fault("INT_PARSE_RANGE", "Десятичная запись выходит за точный диапазон Int.");
  const refused = [
    ["", SYNTAX],
    ["007", SYNTAX],
    ["00", SYNTAX],
    ["-01", SYNTAX],
    ["+1", SYNTAX],
    ["1 ", SYNTAX],
    [" 1", SYNTAX],
    ["1-", SYNTAX],
    ["--1", SYNTAX],
    ["1.0", SYNTAX],
    ["\uff11", SYNTAX],
    ["99999999999999999x", SYNTAX],
    ["-", NO_DIGIT],
    ["9007199254740992", RANGE],
    ["-9007199254740992", RANGE],
    ["9007199254740999", RANGE],
    ["90071992547409910", RANGE],
    ["1".repeat(400), RANGE],
  ];
  for (const [source, expected] of refused) assertThrows(() => parseTextInt(source, countingContext()), expected, source);
});

test("parseInt charges each unit before reading it", () => {
  const ctx = countingContext();
  assertThrows(() => parseTextInt("12x45", ctx), { code: "INT_PARSE_SYNTAX" });
  assertEqual(ctx.steps, 3);
  assertThrows(() => parseTextInt("123", countingContext(2)), { code: "STEP_BUDGET" });
});

const parseFloatOf = (source, ctx = countingContext()) => textParseFloat(text(source), ctx).value;

test("parseFloat: documented values", () => {
  const cases = [
    ["0", 0],
    ["-0", -0],
    ["-0.0", -0],
    ["0.1", 0.1],
    ["-0.5", -0.5],
    ["12.50", 12.5],
    ["1e5", 100000],
    ["1E-05", 0.00001],
    ["0.0e+0", 0],
    ["1e-400", 0],
    ["-1e-400", -0],
    ["2.4703282292062328e-324", 5e-324],
    ["2.4703282292062327e-324", 0],
    ["2e-324", 0],
    ["4.9406564584124654e-324", 5e-324],
    ["2.2250738585072011e-308", 2.225073858507201e-308],
    ["2.2250738585072014e-308", 2.2250738585072014e-308],
    ["1.7976931348623157e308", 1.7976931348623157e308],
    ["1.7976931348623158e308", 1.7976931348623157e308],
    ["9007199254740993", 9007199254740992],
    ["9007199254740995", 9007199254740996],
    ["0e999999999999", 0],
    ["000", undefined],
  ];
  for (const [source, expected] of cases) {
    if (expected === undefined) continue;
    assertEqual(parseFloatOf(source), expected, source);
  }
  const ctx = countingContext();
  assertDeepEqual(textParseFloat(text("1.5"), ctx), { value: 1.5, type: "Float" });
});

test("parseFloat: syntax and range failures", () => {
  const SYNTAX = fault("FLOAT_PARSE_SYNTAX", "Ожидается полная десятичная запись Float.");
  const RANGE = fault("FLOAT_PARSE_RANGE", "Десятичная запись вне конечного диапазона Float.");
  const TYPE = fault("VALUE_TYPE", "parseFloat требует исходный обязательный Text.");
  const cases = [
    ["", SYNTAX], ["-", SYNTAX], ["+1", SYNTAX], [".5", SYNTAX], ["5.", SYNTAX], ["01", SYNTAX],
    ["-01.5", SYNTAX], ["1e", SYNTAX], ["1e+", SYNTAX], ["1e+-1", SYNTAX], [" 1", SYNTAX], ["1 ", SYNTAX],
    ["1_0", SYNTAX], ["Infinity", SYNTAX], ["NaN", SYNTAX], ["1.2.3", SYNTAX], ["1e5.0", SYNTAX],
    ["0x10", SYNTAX], ["1e5e5", SYNTAX], ["--1", SYNTAX],
    ["1e309x", SYNTAX],
    ["1.7976931348623159e308", RANGE], ["1e309", RANGE], ["-1e309", RANGE], ["1e100000000000", RANGE],
    ["179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792", RANGE],
  ];
  for (const [source, expected] of cases) assertThrows(() => parseFloatOf(source), expected, source);
  for (const receiver of [ev("1", "Text?"), ev(1, "Float"), ev(UNKNOWN, "Text"), null]) {
    assertThrows(() => textParseFloat(receiver, countingContext()), TYPE);
  }
});

// Totals worked out by hand from the charging rules: the scan, the order
// step, coefficient digits, the powers of ten, twelve bisection steps,
// scaling, division, rounding and the final 10 + 8.
test("parseFloat charges its work in steps", () => {
  const cases = [
    ["0", 20],
    ["-0", 21],
    ["1e-400", 25],
    ["1", 155],
    ["0.1", 159],
  ];
  for (const [source, steps] of cases) {
    const ctx = countingContext();
    parseFloatOf(source, ctx);
    assertEqual(ctx.steps, steps, source);
  }
  const ctx = countingContext();
  assertThrows(() => parseFloatOf("1x1", ctx), { code: "FLOAT_PARSE_SYNTAX" });
  assertEqual(ctx.steps, 2, "the scan stops at the first bad unit");
  assertThrows(() => parseFloatOf("1", countingContext(154)), { code: "STEP_BUDGET" });
});

// ---- agreement with the engine's own correctly rounded conversion ----------

function bitsOf(value) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, value);
  return view.getBigUint64(0);
}

function fromBits(bits) {
  const view = new DataView(new ArrayBuffer(8));
  view.setBigUint64(0, bits);
  return view.getFloat64(0);
}

// Exact decimal text of the point halfway between a positive finite double
// and the next one up.
function midpointText(value) {
  const bits = bitsOf(value);
  const exponentBits = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & ((1n << 52n) - 1n);
  const significand = exponentBits === 0 ? fraction : fraction | (1n << 52n);
  const exponent = (exponentBits === 0 ? 1 : exponentBits) - 1075;
  const doubled = 2n * significand + 1n;
  const power = exponent - 1;
  if (power >= 0) return (doubled << BigInt(power)).toString();
  return `${(doubled * 5n ** BigInt(-power)).toString()}e-${-power}`;
}

function randomDouble(random) {
  const high = BigInt(Math.floor(random() * 2 ** 31)) << 32n; // sign bit clear
  const low = BigInt(Math.floor(random() * 2 ** 32));
  let value = fromBits(high | low);
  while (!Number.isFinite(value)) value = fromBits(BigInt(Math.floor(random() * 2 ** 30)) << 32n);
  return value;
}

function randomDigits(random, count) {
  let digits = "";
  for (let i = 0; i < count; i += 1) digits += String(Math.floor(random() * 10));
  return digits;
}

// Writes a digit string as a valid decimal text with a point and exponent.
function decimalText(random, digits, exponent) {
  let mantissa = digits.replace(/^0+(?=\d)/, "");
  if (mantissa.length > 1 && random() < 0.5) {
    const point = 1 + Math.floor(random() * (mantissa.length - 1));
    mantissa = `${mantissa.slice(0, point)}.${mantissa.slice(point)}`;
    if (mantissa.startsWith("0") && !mantissa.startsWith("0.")) mantissa = mantissa.replace(/^0+/, "") || "0";
  }
  if (exponent === 0 && random() < 0.5) return mantissa;
  const mark = random() < 0.5 ? "e" : "E";
  const sign = exponent < 0 ? "-" : random() < 0.3 ? "+" : "";
  return `${mantissa}${mark}${sign}${Math.abs(exponent)}`;
}

function generatedTexts() {
  const random = seededRandom(20261210);
  const texts = [];
  for (let i = 0; i < 1200; i += 1) {
    const digits = randomDigits(random, 1 + Math.floor(random() * 25));
    texts.push(decimalText(random, digits, Math.floor(random() * 700) - 360));
  }
  for (let i = 0; i < 600; i += 1) {
    const value = randomDouble(random);
    texts.push(String(value), midpointText(value));
  }
  for (let i = 0; i < 300; i += 1) {
    const value = fromBits(BigInt(Math.floor(random() * 2 ** 52)) + (random() < 0.5 ? 0n : BigInt(Math.floor(random() * 4)) << 52n));
    const midpoint = midpointText(value);
    const [digits, exponent = ""] = midpoint.split("e");
    const suffix = exponent ? `e${exponent}` : "";
    const padded = digits + "0".repeat(Math.max(0, 820 - digits.length));
    const shift = padded.length - digits.length;
    const scaled = exponent ? `e${Number(exponent) - shift}` : `e-${shift}`;
    texts.push(midpoint, `${digits}1${suffix.replace(/\d+$/, (n) => String(Number(n) + 1))}`, `${padded}${scaled}`, `${padded}1${scaled.replace(/\d+$/, (n) => String(Number(n) + 1))}`);
  }
  for (let i = 0; i < 100; i += 1) {
    texts.push(`${randomDigits(random, 1)}.${randomDigits(random, 900)}e${Math.floor(random() * 600) - 300}`);
    texts.push(`1${"0".repeat(Math.floor(random() * 900))}e-${Math.floor(random() * 1300)}`);
  }
  texts.push("1e100000", "1e-100000", "0.000001e-318", "123e99999999999999999999", "-4.9e-324", "-2.4703282292062329e-324");
  return texts;
}

// An exact check, independent of the parser's algorithm: the double r is the
// correctly rounded value of the decimal text when the text's exact value lies
// between the midpoints to r's neighbours (on a midpoint only when r's
// significand is even). Returns "range" when the text rounds past the largest
// double.
function decimalParts(source) {
  const negative = source.startsWith("-");
  const [mantissa, exponent = "0"] = source.replace(/^-/, "").split(/[eE]/);
  const [whole, fraction = ""] = mantissa.split(".");
  return { negative, digits: BigInt(whole + fraction), scale: Number(exponent) - fraction.length, length: (whole + fraction).length };
}

function compareScaled(digits, scale, q, k) {
  // digits x 10^scale against q x 2^k
  const left = digits * 10n ** BigInt(Math.max(scale, 0)) * 2n ** BigInt(Math.max(-k, 0));
  const right = q * 2n ** BigInt(Math.max(k, 0)) * 10n ** BigInt(Math.max(-scale, 0));
  return left < right ? -1 : left > right ? 1 : 0;
}

function exactlyRounded(source, result) {
  const { negative, digits, scale, length } = decimalParts(source);
  if (digits === 0n) return Object.is(result, negative ? -0 : 0);
  if (scale + length > 400) return result === "range";
  if (scale + length < -400) return Object.is(result, negative ? -0 : 0);
  // (2^54 - 1) x 2^970 is the midpoint between the largest double and 2^1024.
  if (compareScaled(digits, scale, 2n ** 54n - 1n, 970) >= 0) return result === "range";
  if (typeof result !== "number" || (result < 0 || Object.is(result, -0)) !== negative) return false;
  const magnitude = Math.abs(result);
  if (magnitude === 0) return compareScaled(digits, scale, 1n, -1075) <= 0;
  const bits = bitsOf(magnitude);
  const field = Number(bits >> 52n);
  const fraction = bits & ((1n << 52n) - 1n);
  const m = field === 0 ? fraction : fraction | (1n << 52n);
  const e = (field === 0 ? 1 : field) - 1075;
  const even = (m & 1n) === 0n;
  const lower = m === 1n << 52n && field > 1 ? compareScaled(digits, scale, 4n * m - 1n, e - 2) : compareScaled(digits, scale, 2n * m - 1n, e - 1);
  const upper = compareScaled(digits, scale, 2n * m + 1n, e - 1);
  return (lower > 0 || (lower === 0 && even)) && (upper < 0 || (upper === 0 && even));
}

const uncounted = { check() {}, step() {} };

function parseOutcome(source) {
  try {
    return textParseFloat(text(source), uncounted).value;
  } catch (error) {
    if (error.code === "FLOAT_PARSE_RANGE") return "range";
    throw error;
  }
}

test("parseFloat is correctly rounded on generated texts and agrees with the engine's Number()", () => {
  let checked = 0;
  for (const source of generatedTexts()) {
    const label = source.length > 60 ? `${source.slice(0, 60)}…` : source;
    const outcome = parseOutcome(source);
    const engine = Number(source);
    assert(!Number.isNaN(engine), `generator wrote an invalid text ${source}`);
    const engineOutcome = Number.isFinite(engine) ? engine : "range";
    assert(exactlyRounded(source, outcome), `not correctly rounded: ${label} -> ${String(outcome)}`);
    // Some engines' own conversion truncates very long digit strings; where
    // it differs, it must be the one that is not correctly rounded.
    if (!Object.is(outcome, engineOutcome)) {
      assert(!exactlyRounded(source, engineOutcome), `disagrees with Number(): ${label}`);
    }
    checked += 1;
  }
  assert(checked > 3000);
});

test("the exactness check itself tells neighbours apart", () => {
  const cases = [
    ["9007199254740993", 9007199254740992, true],
    ["9007199254740993", 9007199254740994, false],
    ["9007199254740993.0000000000000000001", 9007199254740994, true],
    ["0.1", 0.1, true],
    ["0.1", 0.09999999999999999, false],
    ["2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125e-324", 0, true],
    ["1.7976931348623158e308", 1.7976931348623157e308, true],
    ["1.7976931348623159e308", "range", true],
  ];
  for (const [source, result, expected] of cases) assertEqual(exactlyRounded(source, result), expected, source.slice(0, 40));
});

// ---- More checks of the two text parsers and the unsigned 32-bit bit
// operations: accepted forms, rounding at the edges of the double range and at
// the 800-digit cut, the order in which failures are reported, and charges.
const INT_SYNTAX = { type: RuntimeDiagnostic, code: "INT_PARSE_SYNTAX", message: "Ожидается полная каноническая десятичная запись Int." };
const INT_DIGIT = { type: RuntimeDiagnostic, code: "INT_PARSE_SYNTAX", message: "Ожидается хотя бы одна цифра Int." };
const INT_RANGE = { type: RuntimeDiagnostic, code: "INT_PARSE_RANGE", message: "Десятичная запись выходит за точный диапазон Int." };
const FLOAT_SYNTAX = { type: RuntimeDiagnostic, code: "FLOAT_PARSE_SYNTAX", message: "Ожидается полная десятичная запись Float." };
const FLOAT_RANGE = { type: RuntimeDiagnostic, code: "FLOAT_PARSE_RANGE", message: "Десятичная запись вне конечного диапазона Float." };

test("parseInt accepts exactly the canonical decimal form within the safe range", () => {
  const accepted = [
    ["0", 0],
    ["-0", 0],
    ["7", 7],
    ["-120", -120],
    ["9007199254740991", MAX],
    ["-9007199254740991", -MAX],
  ];
  for (const [text, value] of accepted) {
    const ctx = countingContext();
    const result = parseTextInt(text, ctx);
    assert(Object.is(result, value), `${text}: expected ${value}, got ${result}`);
    assertEqual(ctx.steps, text.length, `${text} charges one step per unit`);
  }
  const refused = [
    ["", INT_SYNTAX],
    ["-", INT_DIGIT],
    ["007", INT_SYNTAX],
    ["00", INT_SYNTAX],
    ["-01", INT_SYNTAX],
    ["+1", INT_SYNTAX],
    ["1 ", INT_SYNTAX],
    [" 1", INT_SYNTAX],
    ["--1", INT_SYNTAX],
    ["1-", INT_SYNTAX],
    ["1e3", INT_SYNTAX],
    ["1.0", INT_SYNTAX],
    ["\uFF11", INT_SYNTAX],
    ["9007199254740992", INT_RANGE],
    ["-9007199254740992", INT_RANGE],
    ["90071992547409910", INT_RANGE],
    // a syntax fault after the range is already exceeded is still a syntax fault
    ["99999999999999999x", INT_SYNTAX],
    ["99999999999999999-", INT_SYNTAX],
  ];
  for (const [text, failure] of refused) {
    assertThrows(() => parseTextInt(text, countingContext()), failure);
  }
  // The scan stops at the first bad unit: "0" and "7" of "07x" are charged.
  const ctx = countingContext();
  assertThrows(() => parseTextInt("07x", ctx), INT_SYNTAX);
  assertEqual(ctx.steps, 2);
});

const parsed = (text, ctx = countingContext()) => textParseFloat(ev(text, "Text"), ctx);

test("parseFloat rounds to the nearest double at the edges of the range", () => {
  const cases = [
    ["0.1", 0.1],
    ["-0", -0],
    ["-0.0", -0],
    ["0.0e+0", 0],
    ["12.50", 12.5],
    ["1E-05", 0.00001],
    ["1e-400", 0],
    ["-1e-400", -0],
    ["2e-324", 0],
    // just below and just above half of the smallest subnormal
    ["2.4703282292062327e-324", 0],
    ["2.4703282292062328e-324", 5e-324],
    ["4.9406564584124654e-324", 5e-324],
    // the largest subnormal and the smallest normal
    ["2.2250738585072009e-308", 2.225073858507201e-308],
    ["2.2250738585072014e-308", 2.2250738585072014e-308],
    ["1.7976931348623157e308", 1.7976931348623157e308],
    // below the midpoint between the largest double and 2^1024
    ["1.7976931348623158e308", 1.7976931348623157e308],
    ["9007199254740993", 9007199254740992],
    ["9007199254740995", 9007199254740996],
    ["0e99999999999999999999", 0],
    ["0." + "0".repeat(400) + "1", 0],
  ];
  for (const [text, value] of cases) {
    const result = parsed(text);
    assertEqual(result.type, "Float", text);
    assert(Object.is(result.value, value), `${text}: expected ${value}, got ${result.value}`);
  }
  for (const text of ["1.7976931348623159e308", "1e309", "-1e309", "1e99999999999999999999", "17976931348623159" + "0".repeat(292)]) {
    assertThrows(() => parsed(text), FLOAT_RANGE);
  }
});

test("parseFloat decides ties at the 800-digit cut by the discarded tail", () => {
  // 9007199254740993 lies halfway between 2^53 and 2^53 + 2; the digits are
  // scaled back by the exponent so that 801 significant digits are written.
  const tie = "9007199254740993" + "0".repeat(785) + "e-785";
  assertEqual(parsed(tie).value, 9007199254740992, "an exact tie goes to the even neighbour");
  const above = "9007199254740993" + "0".repeat(784) + "1" + "e-785";
  assertEqual(parsed(above).value, 9007199254740994, "a non-zero 801st digit breaks the tie upward");
  const below = "9007199254740992" + "9".repeat(785) + "e-785";
  assertEqual(parsed(below).value, 9007199254740992, "just below the tie rounds down");
  const fraction = "0." + "0".repeat(20) + "9007199254740993" + "0".repeat(784) + "1" + "e36";
  assertEqual(parsed(fraction).value, 9007199254740994, "leading zeros are not significant digits");
});

test("parseFloat reports syntax before range and refuses non-Text receivers", () => {
  const refused = ["", "-", "+1", ".5", "5.", "01", "-01", "1e", "1e+", "1e-", " 1", "1 ", "1_0", "Infinity", "NaN", "0x10", "1e5.0", "1e+-5", "1..0", "1e400x", "--1", "1,5"];
  for (const text of refused) assertThrows(() => parsed(text), FLOAT_SYNTAX);
  const badType = { type: RuntimeDiagnostic, code: "VALUE_TYPE", message: "parseFloat требует исходный обязательный Text." };
  for (const receiver of [ev("1", "Text?"), ev(UNKNOWN, "Text?"), ev(1, "Text"), ev(1, "Float")]) {
    const ctx = countingContext();
    assertThrows(() => textParseFloat(receiver, ctx), badType);
    assertEqual(ctx.steps, 0, "refused before any charge");
  }
});

test("parseFloat charges by the documented schedule", () => {
  // "0.1": 3 units; 1 after the scan; the coefficient visits one unit (1) and
  // appends one digit (2 x (1 + 1)); 10^1 costs 2; twelve bisection steps cost
  // 4 + 36 + 20 + 12 + 8 + 6 + 4 x 6 = 110; scaling 2, division 4, rounding
  // 7 x 2 = 14; the bits 10 + 8.
  const cases = [
    ["0.1", 3 + 1 + 5 + 2 + 110 + 2 + 4 + 14 + 18],
    ["0", 1 + 1 + 18],
    ["1e-400", 6 + 1 + 18],
  ];
  for (const [text, steps] of cases) {
    const ctx = countingContext();
    parsed(text, ctx);
    assertEqual(ctx.steps, steps, text);
  }
  // A decimal order above 308 is refused without big-integer work.
  const ctx = countingContext();
  assertThrows(() => parsed("1e309", ctx), FLOAT_RANGE);
  assertEqual(ctx.steps, 5 + 1);
});

test("bit operations work on unsigned 32-bit values and charge 32 steps", () => {
  const int = (value) => ev(value, "Int");
  const cases = [
    ["not", 0, undefined, 4294967295],
    ["not", 4294967295, undefined, 0],
    ["shl", 4294967295, 1, 4294967294],
    ["shl", 1, 31, 2147483648],
    ["shr", 4294967295, 31, 1],
    ["shr", 2147483648, 31, 1],
    ["shl", 5, 0, 5],
    ["and", 0xf0f0, 0xff00, 0xf000],
    ["or", 0x80000000, 1, 2147483649],
    ["xor", 4294967295, 0x0f0f0f0f, 0xf0f0f0f0],
  ];
  for (const [op, value, argument, expected] of cases) {
    const ctx = countingContext();
    const result = intBits(op, int(value), argument === undefined ? undefined : int(argument), ctx);
    assertEqual(result.value, expected, `${op} ${value} ${argument}`);
    assertEqual(result.type, "Int");
    assertEqual(ctx.steps, 32, `${op} steps`);
  }
  const typeFault = { code: "VALUE_TYPE", message: "Битовая операция требует исходный обязательный Int." };
  const valueFault = { code: "INT_BITS_VALUE", message: "Битовое значение вне диапазона unsigned32." };
  const shiftFault = { code: "INT_BITS_SHIFT", message: "Число сдвига вне диапазона 0..31." };
  const failures = [
    ["shl", int(1), int(32), shiftFault],
    ["shr", int(1), int(-1), shiftFault],
    ["not", int(-1), undefined, valueFault],
    ["not", int(4294967296), undefined, valueFault],
    ["and", int(1), int(4294967296), valueFault],
    ["xor", int(1), int(-1), valueFault],
    // the receiver's range is tested before the shift count
    ["shl", int(-1), int(32), valueFault],
    ["not", ev(1, "Int?"), undefined, typeFault],
    ["and", int(1), ev(1, "Int?"), typeFault],
    ["or", ev(1, "Float"), int(1), typeFault],
    ["and", int(1), undefined, typeFault],
  ];
  for (const [op, receiver, argument, failure] of failures) {
    const ctx = countingContext();
    assertThrows(() => intBits(op, receiver, argument, ctx), failure);
    assertEqual(ctx.steps, 0, `${op} refused before the charge`);
  }
});
