// Which derive a failed run was evaluating. The runtime's diagnostics carry
// no place, so it is found later: placeholder until the search is in.
export async function findCulprit(program, inputs, budget, code) {
  return null;
}
