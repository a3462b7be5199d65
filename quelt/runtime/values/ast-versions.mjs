// The AST versions whose features change how the runtime plans, checks or
// hashes a Program. The compiler's FEATURE_VERSIONS (quelt/compiler/version.mjs)
// is the full table; the units share only their public exports, so the runtime
// keeps the few versions it reads, by name, here.
export const AST_VERSIONS = Object.freeze({
  __proto__: null,
  // Version 1 hashed the source alone; later versions hash the version too.
  sourceOnlyHash: 1,
  schemas: 22,
  results: 23,
  oneEffectFunction: 26,
  // The newest version this runtime executes.
  latest: 27,
});
