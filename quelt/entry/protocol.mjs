// The request/response protocol: validates the one request, runs the check
// or run pipeline, and hands exactly one response line over.
import { Boundary, refuse } from "./boundary.mjs";
import { compiler, project, runtime } from "./libraries.mjs";
import { FORMAT, readRequest, budget } from "./request.mjs";
import { compilePure, contractOf, runOutputsText } from "./pipelines.mjs";

export { FORMAT, readRequest, budget };
export const PROFILE = "closed-pure-native-project-macos-v1";

const RESPONSE_LIMIT = 16777216;

let encoder = null;

// Whether the UTF-8 encoding of `line` is longer than `limit` bytes. A code
// unit takes one to three bytes, so most lines are decided by their length;
// the rest are measured, and the encoder's own refusal of texts above 16 MiB
// counts as over the limit.
function utf8Exceeds(line, limit) {
  if (line.length > limit) return true;
  if (line.length * 3 <= limit) return false;
  if (encoder === null) encoder = new TextEncoder();
  try {
    return encoder.encode(line).length > limit;
  } catch (error) {
    if (error instanceof RangeError) return true;
    throw error;
  }
}

// Serializes one response and hands it to `hand` as one line.
export function emit(variant, hand) {
  const response = { format: FORMAT, status: variant.status, profile: PROFILE };
  if (variant.status === "error") response.error = variant.error;
  else if (Object.hasOwn(variant, "outputs")) response.outputs = variant.outputs;
  else response.contract = variant.contract;
  const line = JSON.stringify(response) + "\n";
  if (utf8Exceeds(line, RESPONSE_LIMIT)) refuse("NATIVE_TRANSPORT_LIMIT", "transport");
  hand(line);
}

// The line of a successful run whose outputs payload is given as its JSON
// text: the same bytes as `emit` writes for the payload's nodes.
const OUTPUTS_HEAD = JSON.stringify({ format: FORMAT, status: "ok", profile: PROFILE }).slice(0, -1) + ',"outputs":';

export function emitOutputsText(outputsText, hand) {
  const line = OUTPUTS_HEAD + outputsText + "}\n";
  if (utf8Exceeds(line, RESPONSE_LIMIT)) refuse("NATIVE_TRANSPORT_LIMIT", "transport");
  hand(line);
}

function isCount(value, least) {
  return Number.isSafeInteger(value) && value >= least;
}

// The error payload for anything thrown while answering a request. The
// library units' diagnostics can only have been thrown once they are loaded.
export function errorPayload(error) {
  if (error instanceof Boundary) return { code: error.code, phase: error.phase, location: null };
  if (compiler === null) return { code: "NATIVE_HOST_FAILURE", phase: "host", location: null };
  if (error instanceof compiler.CompileDiagnostic || error instanceof project.ProjectDiagnostic) {
    const { offset, line, column, sourcePath } = error;
    const located = isCount(offset, 0) && isCount(line, 1) && isCount(column, 1);
    const location = located
      ? { path: typeof sourcePath === "string" ? sourcePath : null, offset, line, column }
      : null;
    return { code: error.code, phase: "compile", location };
  }
  if (runtime !== null && error instanceof runtime.RuntimeDiagnostic) return { code: error.code, phase: "runtime", location: null };
  return { code: "NATIVE_HOST_FAILURE", phase: "host", location: null };
}

// Answers one request: `raw` is the request text, `requestError` the host's
// refusal code or null, `hand` receives the one response line. If handing
// over the error response fails too, the rejection reaches the host.
export async function main(raw, requestError, hand) {
  try {
    const request = readRequest(raw, requestError);
    const program = await compilePure(request);
    if (request.operation === "check") {
      emit({ status: "ok", contract: contractOf(program) }, hand);
    } else {
      emitOutputsText(await runOutputsText(program, request), hand);
    }
  } catch (error) {
    emit({ status: "error", error: errorPayload(error) }, hand);
  }
}
