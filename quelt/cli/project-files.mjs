// Reads a project from disk: every .quelt file under a folder, keyed by its
// '/'-separated path, with its SHA-256 digest, as the project linker takes it.
import { readFile, pathKind, listSources } from "./host.mjs";
import { usageError } from "./status.mjs";

const DEFAULT_ENTRY = "main.quelt";

// `target` is a folder (the project, entry `entry` or main.quelt) or a file
// (its folder is the project and the file is the entry, unless `entry` is
// given). Returns {root, entry, sources} with sources in UTF-16 order of
// their paths.
export async function loadProject(target = ".", entry = undefined) {
  const kind = pathKind(target);
  let root = target;
  if (kind === "file") {
    if (!target.endsWith(".quelt")) usageError(`${target}: not a .quelt source (give a project folder or its entry file)`);
    const slash = target.lastIndexOf("/");
    root = slash === -1 ? "." : target.slice(0, slash) || "/";
    entry ??= target.slice(slash + 1);
  } else if (kind !== "directory") {
    usageError(kind === "missing" ? `${target}: no such file or folder` : `${target}: not a file or folder`);
  }
  entry ??= DEFAULT_ENTRY;
  const paths = listSources(root).sort();
  const sources = Object.create(null);
  for (const path of paths) {
    const source = readFile(joinPath(root, path));
    sources[path] = { source, sha256: await sha256Hex(source) };
  }
  return { root, entry, sources };
}

export function joinPath(root, path) {
  return root === "." ? path : root.endsWith("/") ? root + path : `${root}/${path}`;
}

const encoder = new TextEncoder();

export async function sha256Hex(text) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", encoder.encode(text)));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}
