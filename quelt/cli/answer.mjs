// Answers one canonical request with quelt-native's own entry module (the
// same embedded unit), so the response line is exactly the executable's. The
// entry module answers once when it is first evaluated, so one CLI process
// answers at most one request.
const FORMAT = "quelt-native-project-json-v1";
const PROFILE = "closed-pure-native-project-macos-v1";

// The executable's own envelope when the scripts end without a response.
const HOST_FAILURE_LINE =
  JSON.stringify({
    format: FORMAT,
    status: "error",
    profile: PROFILE,
    error: { code: "NATIVE_HOST_FAILURE", phase: "host", location: null },
  }) + "\n";

let answered = false;

// Resolves to {line, response}: the response line (with its line feed) and
// its parsed form.
export async function answerRequest(raw) {
  if (answered) throw new Error("the entry module answers one request per process");
  answered = true;
  let line = null;
  globalThis.__queltRaw = raw;
  globalThis.__queltRequestError = null;
  globalThis.__queltEmit = (text) => {
    if (line === null) line = text;
  };
  try {
    await import("quelt/native-entry.mjs");
  } catch {
    line = null;
  }
  if (line === null) line = HOST_FAILURE_LINE;
  return { line, response: JSON.parse(line) };
}
