// The three library units, loaded on first need: a request refused while it
// is read (not JSON, not canonical, a bad envelope, input or budget) is
// answered without loading the compiler, the project linker or the runtime.
// The bindings stay null until `loadLibraries` has settled.
export let compiler = null;
export let project = null;
export let runtime = null;

let loadingCompiler = null;
let loadingRuntime = null;

// Loads the compiler and the project linker, and the runtime too unless
// `withRuntime` is false (a "check" compiles but never executes).
export function loadLibraries(withRuntime = true) {
  if (loadingCompiler === null) loadingCompiler = importCompiler();
  if (!withRuntime) return loadingCompiler;
  if (loadingRuntime === null) loadingRuntime = loadingCompiler.then(importRuntime);
  return loadingRuntime;
}

// In the order the units depend on each other: the project linker and the
// runtime import the compiler.
async function importCompiler() {
  const compilerUnit = await import("quelt/compiler.mjs");
  const projectUnit = await import("quelt/project.mjs");
  compiler = compilerUnit;
  project = projectUnit;
}

async function importRuntime() {
  runtime = await import("quelt/runtime.mjs");
}
