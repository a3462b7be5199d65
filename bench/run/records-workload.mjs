// The workload of bench/run/programs/check-records, an entry of WORKLOADS in
// workloads.mjs: its input Records and the same validation written directly
// in JavaScript (the baseline), one pass per derive of the program.
//
// Rows are generated and deterministic. Most pass the field check; three
// kinds of faulty rows fail it at different fields: a missing name, a score
// written as text, and a tags array holding an Int. Every fifth row carries
// an optional bonus.

const ROWS = 1050;

function row(i) {
  const value = { id: i, name: "row-" + i, score: (i * 7919 + 13) % 10007, tags: ["t" + (i % 7), "u" + (i % 3)] };
  if (i % 17 === 3) delete value.name;
  if (i % 23 === 5) value.score = String(value.score);
  if (i % 29 === 7) value.tags = ["t", i % 10];
  if (i % 5 === 0) value.bonus = i % 11;
  return value;
}

// The program's field check (id: Int, name: Text, score: Int, tags: Text[]),
// field by field in that order: the first failure as "CODE:field", the text
// its penalty is measured on, or null when the row passes.
function fault(row) {
  if (!Object.hasOwn(row, "id")) return "FIELD_MISSING:id";
  if (!Number.isSafeInteger(row.id)) return "FIELD_TYPE:id";
  if (!Object.hasOwn(row, "name")) return "FIELD_MISSING:name";
  if (typeof row.name !== "string") return "FIELD_TYPE:name";
  if (!Object.hasOwn(row, "score")) return "FIELD_MISSING:score";
  if (!Number.isSafeInteger(row.score)) return "FIELD_TYPE:score";
  if (!Object.hasOwn(row, "tags")) return "FIELD_MISSING:tags";
  if (!Array.isArray(row.tags)) return "FIELD_TYPE:tags";
  for (const tag of row.tags) if (typeof tag !== "string") return "FIELD_ITEM_TYPE:tags";
  return null;
}

function scoreOf(row) {
  const reason = fault(row);
  if (reason !== null) return -reason.length;
  const bonus = Object.hasOwn(row, "bonus") ? row.bonus : 0;
  return (row.score + bonus) * 2;
}

// The row without its tags, with its points and its number of fields.
function tidy(row) {
  const shaped = {};
  for (const key of Object.keys(row)) if (key !== "tags") shaped[key] = row[key];
  shaped.points = scoreOf(row);
  shaped.fields = Object.keys(row).length;
  return shaped;
}

export const RECORDS_WORKLOAD = {
  name: "check-records",
  inputs: () => {
    const rows = new Array(ROWS);
    for (let i = 0; i < ROWS; i += 1) rows[i] = row(i);
    return { rows };
  },
  baseline({ rows }) {
    let total = 0;
    for (const row of rows) total += scoreOf(row);
    const valid = [];
    for (const row of rows) if (fault(row) === null) valid.push(row);
    const shaped = [];
    for (let i = 0; i < valid.length && i < 5; i += 1) shaped.push(tidy(valid[i]));
    return { total, rejected: rows.length - valid.length, shaped };
  },
};
