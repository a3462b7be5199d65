// The native functions that the `quelt` executable adds for its CLI unit:
// files, standard streams and the exit status.

export function readFile(path) {
  return globalThis.__queltCliReadFile(path);
}

// "file", "directory", "missing" or "other".
export function pathKind(path) {
  return globalThis.__queltCliPathKind(path);
}

// '/'-separated paths, relative to `folder`, of every .quelt file under it.
export function listSources(folder) {
  return globalThis.__queltCliListSources(folder);
}

export function readStdin() {
  return globalThis.__queltCliReadStdin();
}

export function out(text) {
  globalThis.__queltCliWrite(1, text);
}

export function err(text) {
  globalThis.__queltCliWrite(2, text);
}

export function finish(status) {
  globalThis.__queltCliFinish(status);
}
