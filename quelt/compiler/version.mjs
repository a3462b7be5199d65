// The language feature level a module needs: the newest feature it uses.
//
// FEATURE_VERSIONS names every feature with the version that introduced it.
// The `has...` names are the marks set while reading stages and checking
// (parser.mark("hasEach"), checker.mark("hasTextConcat")); the others are
// declarations that count by themselves.
export const FEATURE_VERSIONS = Object.freeze({
  __proto__: null,
  hasLocals: 2,
  hasEach: 3,
  hasFold: 4,
  hasRepeat: 5,
  hasTextConcat: 6,
  hasAt: 7,
  hasAppend: 8,
  hasOptionalData: 9,
  hasIntDivision: 10,
  hasScalarText: 11,
  hasTextSlice: 12,
  hasRecordKeys: 13,
  hasTextOps: 14,
  hasRecordFields: 15,
  hasConcat: 16,
  hasFilter: 17,
  hasSortBy: 18,
  hasTextParseInt: 19,
  hasRecordFieldCheck: 20,
  hasRecordJson: 21,
  schemas: 22,
  results: 23,
  hasIntBits: 24,
  hasTextParseFloat: 25,
  oneEffectFunction: 26,
  effectFunctions: 27,
});

// Which of the declaration features `module` has.
function declaredFeatures(module) {
  const effects = module.effectFunctions.size;
  return {
    schemas: module.schemaList.length > 0,
    results: module.resultList.length > 0,
    oneEffectFunction: effects === 1,
    effectFunctions: effects >= 2,
  };
}

// Walks the features the module has (the marks set, usually few, then the
// four declaration features) rather than the whole table.
export function moduleVersion(module, features) {
  let version = 1;
  for (const marks of [features, declaredFeatures(module)]) {
    for (const feature in marks) {
      const introduced = FEATURE_VERSIONS[feature];
      if (introduced > version && marks[feature] === true) version = introduced;
    }
  }
  return version;
}
