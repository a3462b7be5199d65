// Readable reports of faults: `path:line:column: CODE: message`, the source
// line and a caret under the column; runtime faults name the derive that was
// being evaluated when it is known.
import { explanationOf } from "./explanations.mjs";
import { joinPath } from "./project-files.mjs";

// The message of a diagnostic without the compiler's " (line L, column C)"
// suffix, which the report's own prefix already says.
function bareMessage(message) {
  return String(message ?? "").replace(/ \(line \d+, column \d+\)$/, "");
}

// The source line `line` (1-based; only a line feed ends a line) and a caret
// line under `column`. Columns count UTF-16 code units, but a terminal shows
// one cell per character, so the caret's lead has one blank per character
// before the column (tabs kept as tabs, so the caret lines up under them).
export function caretLines(source, line, column) {
  const lines = source.split("\n");
  if (line < 1 || line > lines.length) return [];
  const text = lines[line - 1];
  let lead = "";
  for (const character of text.slice(0, Math.max(0, column - 1))) lead += character === "\t" ? "\t" : " ";
  return [`    ${text.replace(/\r$/, "")}`, `    ${lead}^`];
}

// One located report: the header line (the file named as on disk when the
// project's folder is known) and the source excerpt.
function locatedLines(sources, location, code, message, root) {
  const path = location.path === null ? "<linked module>" : root === null ? location.path : joinPath(root, location.path);
  const lines = [`${path}:${location.line}:${location.column}: ${code}: ${message}`];
  const file = location.path === null ? undefined : sources[location.path];
  if (file !== undefined) lines.push(...caretLines(file.source, location.line, location.column));
  return lines;
}

// A virtual path: '/'-separated segments of ASCII letters, digits, '_', '.'
// and '-' (not first), at most 64 characters each and 256 in all.
const SEGMENT = /^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$/;

function canonicalPath(path) {
  return path.length <= 256 && path.endsWith(".quelt") && path.split("/").every((segment) => SEGMENT.test(segment));
}

// Which of the project's file names break the path rule (the project fault
// itself does not say).
function pathHints(sources) {
  const bad = Object.keys(sources).filter((path) => !canonicalPath(path));
  if (bad.length === 0) return [];
  return [
    `  file names must be ASCII letters, digits, '_', '.' and '-' (not first), in '/'-separated folders: ${bad.join(", ")}`,
  ];
}

function summaryOf(code) {
  const entry = explanationOf(code);
  return entry === undefined ? "no explanation is known for this code" : entry.meaning;
}

// The text (with a final line feed) reporting the error payload of a
// response; `error` is the exception behind it, `culprit` the derive that was
// being evaluated ({name, location}), null when it was looked for in vain,
// undefined when nobody looked.
export function faultReport(payload, error, sources, culprit = undefined, root = null) {
  const { code, phase, location } = payload;
  const lines = [];
  if (phase === "compile") {
    const message = bareMessage(error?.message) || summaryOf(code);
    if (location !== null) lines.push(...locatedLines(sources, location, code, message, root));
    else lines.push(`${code}: ${message}`);
    if (code === "PROJECT_PATH" && location === null) lines.push(...pathHints(sources));
  } else if (phase === "runtime") {
    const summary = summaryOf(code);
    if (culprit && culprit.location !== null) {
      lines.push(...locatedLines(sources, culprit.location, code, summary, root));
    } else {
      lines.push(`${code}: ${summary}`);
    }
    if (culprit !== null && culprit !== undefined) lines.push(`  while evaluating derive ${culprit.name}`);
    else if (culprit === null) lines.push("  before any derive was evaluated, or in a derive that could not be told");
    if (error?.message) lines.push(`  runtime message: ${error.message}`);
  } else {
    lines.push(`${code} (${phase}): ${summaryOf(code)}`);
  }
  lines.push(`  (quelt explain ${code} tells more)`);
  return lines.join("\n") + "\n";
}

// The error payload of a library compile fault, as the executable reports it.
export function errorPayloadOf(error) {
  const located =
    Number.isSafeInteger(error?.offset) && Number.isSafeInteger(error?.line) && Number.isSafeInteger(error?.column);
  const location = located
    ? { path: typeof error.sourcePath === "string" ? error.sourcePath : null, offset: error.offset, line: error.line, column: error.column }
    : null;
  return { code: error?.code ?? "NATIVE_HOST_FAILURE", phase: error?.code ? "compile" : "host", location };
}
