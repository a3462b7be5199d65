// The workload of bench/run/programs/check-records: its input Records and the
// same validation written directly in JavaScript (the baseline), in the shape
// of the entries of WORKLOADS in workloads.mjs.
//
// Rows are generated and deterministic. Most pass the field check; three
// kinds of faulty rows fail it at different fields: a missing name, a score
// written as text, and a tags array holding an Int. Every fifth row carries
// an optional bonus.

const ROWS = 1050;
const CHECKED_FIELDS = [
  ["id", "Int"],
  ["name", "Text"],
  ["score", "Int"],
  ["tags", "Text[]"],
];

function row(i) {
  const value = { id: i, name: "row-" + i, score: (i * 7919 + 13) % 10007, tags: ["t" + (i % 7), "u" + (i % 3)] };
  if (i % 17 === 3) delete value.name;
  if (i % 23 === 5) value.score = String(value.score);
  if (i % 29 === 7) value.tags = ["t", i % 10];
  if (i % 5 === 0) value.bonus = i % 11;
  return value;
}

function matches(value, type) {
  if (type === "Int") return Number.isSafeInteger(value);
  if (type === "Text") return typeof value === "string";
  return false;
}

// The first failing field, as checkFields reports it: [code, field] or null.
function firstFault(record) {
  for (const [key, type] of CHECKED_FIELDS) {
    if (!Object.hasOwn(record, key)) return ["FIELD_MISSING", key];
    const value = record[key];
    if (type.endsWith("[]")) {
      if (!Array.isArray(value)) return ["FIELD_TYPE", key];
      if (!value.every((item) => matches(item, type.slice(0, -2)))) return ["FIELD_ITEM_TYPE", key];
    } else if (!matches(value, type)) {
      return ["FIELD_TYPE", key];
    }
  }
  return null;
}

function scoreOf(record) {
  const fault = firstFault(record);
  if (fault !== null) return -(fault[0] + ":" + fault[1]).length;
  return (record.score + (Object.hasOwn(record, "bonus") ? record.bonus : 0)) * 2;
}

function tidy(record) {
  const { tags, ...rest } = record;
  return { ...rest, points: scoreOf(record), fields: Object.keys(record).length };
}

export const RECORDS_WORKLOAD = {
  name: "check-records",
  inputs: () => ({ rows: Array.from({ length: ROWS }, (_, i) => row(i)) }),
  baseline({ rows }) {
    const scores = rows.map(scoreOf);
    const valid = rows.filter((record) => firstFault(record) === null);
    return {
      total: scores.reduce((sum, score) => sum + score, 0),
      rejected: rows.length - valid.length,
      shaped: valid.slice(0, 5).map(tidy),
    };
  },
};
