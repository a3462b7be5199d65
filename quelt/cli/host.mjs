// The native functions that the `quelt` executable adds for its CLI unit:
// files, standard streams and the exit status.

import { CliError } from "./status.mjs";

// A file's UTF-8 text; an unreadable file is an input error of the command.
export function readFile(path) {
  try {
    return globalThis.__queltCliReadFile(path);
  } catch (error) {
    throw new CliError(`quelt: ${error?.message || `cannot read ${path}`}`);
  }
}

// "file", "directory", "missing" or "other".
export function pathKind(path) {
  return globalThis.__queltCliPathKind(path);
}

// '/'-separated paths, relative to `folder`, of every .quelt file under it.
export function listSources(folder) {
  try {
    return globalThis.__queltCliListSources(folder);
  } catch (error) {
    throw new CliError(`quelt: ${error?.message || `cannot list ${folder}`}`);
  }
}

export function readStdin() {
  try {
    return globalThis.__queltCliReadStdin();
  } catch (error) {
    throw new CliError(`quelt: ${error?.message || "cannot read standard input"}`);
  }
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
