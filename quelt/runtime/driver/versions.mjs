// Version identities: short texts equal for equal values and different, with
// the strength of SHA-256, for different ones. The driver composes cache keys
// from them and sessions compare them to skip work.
//
//   hash(value)                       -> promise of 64 lowercase hex digits: SHA-256 of the
//                                        UTF-8 of "KORVANTIS/runtime/v1", NUL, canonical(value)
//   hashCanonical(text)               -> the same hash of the value whose canonical text is `text`
//   typedValueText(type, valueText)   -> canonical({type, value}) from canonical(value)
//   sourceDigest(plan, program)       -> {promise, reused}: the source hash, once per plan
//   dependencyVersion(value, type, metrics)
//                                     -> promise of "p:" + canonical text (scalars, unknown)
//                                        or "h:" + hash (texts, arrays, Records)
//   resultDependencyVersion(item, type, ctx, metrics, requireResult)
//                                     -> promise of "h:" + hash of the Result dependency record;
//                                        `requireResult` is the Result evidence check
//   cacheKey(sourceHash, adapterHash, name, dependencies) -> the cache key text
//   sameVersions(a, b), sameDependencies(a, b) -> Boolean

import { canonical, isUnknown } from "../values/values.mjs";
import { fail } from "../values/diagnostics.mjs";
import { jsonQuote } from "../values/utf8.mjs";
import { AST_VERSIONS } from "../values/ast-versions.mjs";

const DOMAIN_PREFIX = "KORVANTIS/runtime/v1\u0000";
const RESULT_SCHEMA = "quelt-result-dependency-v1";

let sharedEncoder = null;

function encoder() {
  if (sharedEncoder === null) sharedEncoder = new TextEncoder();
  return sharedEncoder;
}

export async function hash(value) {
  const webCrypto = webCryptoOrFail();
  const digest = await webCrypto.subtle.digest("SHA-256", encoder().encode(DOMAIN_PREFIX + canonical(value)));
  return hexDigits(new Uint8Array(digest));
}

// hash of a value given its canonical text (the same ticks as hash).
export async function hashCanonical(text) {
  const webCrypto = webCryptoOrFail();
  const digest = await webCrypto.subtle.digest("SHA-256", encoder().encode(DOMAIN_PREFIX + text));
  return hexDigits(new Uint8Array(digest));
}

function webCryptoOrFail() {
  const webCrypto = globalThis.crypto;
  if (!webCrypto || !webCrypto.subtle) {
    fail("CRYPTO_UNAVAILABLE", "Для идентичности версий нужен WebCrypto.");
  }
  return webCrypto;
}

// canonical({type, value}) given canonical(value): the names sorted.
export function typedValueText(type, valueText) {
  return '{"type":' + jsonQuote(type) + ',"value":' + valueText + "}";
}

function hexDigits(bytes) {
  let text = "";
  for (let index = 0; index < bytes.length; index += 1) {
    const byte = bytes[index];
    text += (byte < 16 ? "0" : "") + byte.toString(16);
  }
  return text;
}

// The source record of a Program: AST version 1 hashed the source alone.
function sourceRecord(program) {
  if (program.version === AST_VERSIONS.sourceOnlyHash) return { source: program.source };
  return { astVersion: program.version, source: program.source };
}

// The hash is started at most once per plan while it succeeds; runs that
// start while it is pending share the promise, and a failure clears the slot
// so that a later run tries again.
export function sourceDigest(plan, program) {
  const reused = plan.sourceHash !== null && plan.sourceHash !== undefined;
  if (!reused) {
    const promise = hash(sourceRecord(program));
    plan.sourceHash = promise;
    promise.catch(() => {
      if (plan.sourceHash === promise) plan.sourceHash = null;
    });
  }
  return { promise: plan.sourceHash, reused };
}

export async function dependencyVersion(value, type, metrics) {
  if (isUnknown(value) || (typeof value !== "object" && typeof value !== "string")) {
    return "p:" + canonical({ type, value });
  }
  metrics.dependencyHashes += 1;
  return "h:" + (await hash({ type, value }));
}

export async function resultDependencyVersion(item, type, ctx, metrics, requireResult) {
  const { descriptor, evidence } = requireResult(item, type, ctx);
  ctx.check();
  metrics.dependencyHashes += 1;
  const version =
    "h:" +
    (await hash({
      schema: RESULT_SCHEMA,
      sourceHash: ctx.programSourceHash,
      result: descriptor.definition.name,
      successType: descriptor.definition.successType,
      tag: evidence.tag,
      payload: evidence.payload,
    }));
  ctx.check();
  return version;
}

export function cacheKey(sourceHash, adapterHash, name, dependencies) {
  return sourceHash + ":" + adapterHash + ":" + name + ":" + dependencies.join("\u0000");
}

// Same own enumerable fields with identical values; field order is ignored.
export function sameVersions(a, b) {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.hasOwn(b, key) || a[key] !== b[key]) return false;
  }
  return true;
}

export function sameDependencies(a, b) {
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index += 1) {
    if (a[index] !== b[index]) return false;
  }
  return true;
}
