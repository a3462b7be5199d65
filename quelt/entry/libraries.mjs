// The three library units, loaded on first need: a request refused while it
// is read (not JSON, not canonical, a bad envelope, input or budget) is
// answered without loading the compiler, the project linker or the runtime.
// The bindings stay null until `loadLibraries` has settled.
export let compiler = null;
export let project = null;
export let runtime = null;

let loading = null;

export function loadLibraries() {
  if (loading === null) loading = importAll();
  return loading;
}

// In the order the units depend on each other: the project linker and the
// runtime import the compiler.
async function importAll() {
  const compilerUnit = await import("quelt/compiler.mjs");
  const projectUnit = await import("quelt/project.mjs");
  const runtimeUnit = await import("quelt/runtime.mjs");
  compiler = compilerUnit;
  project = projectUnit;
  runtime = runtimeUnit;
}
