// Block charging: the node steps of a straight-line run of nodes (a static
// subtree, or a callback invocation with its item step) charged at once when
// the remaining budget covers them, as metered machines charge a basic block.
//
// Exports:
//   runBlock(ctx, steps, fast, plain, first) -> fast(first, ctx) after
//     ctx.prepay(steps), or plain(first, ctx), which charges node by node.
//
// `fast` does the same work as `plain` without the prepaid node steps; every
// other charge and check (per item, per byte, per Record member) it makes in
// place. Anything thrown inside the outermost block being run rewinds the
// ledger to where the block began and runs `plain` instead, so a failure, its
// code and the steps charged up to it are exactly those of node-by-node
// charging: synchronous evaluation is pure (no adapter is reached), the signal
// cannot change while synchronous code runs, and the charges of a block add
// up to the same total in either order. A block inside another is run without
// a replay of its own: the outer block's replay covers it. When the budget
// does not cover the block, `plain` finds the exact node that passes it.
// Contexts without prepay (the tests' own) always run `plain`. Generated
// function bodies (./generated.mjs) lean on the replay: they throw on anything
// unusual and leave the exact outcome to `plain`.

export function runBlock(ctx, steps, fast, plain, first) {
  const prepay = ctx.prepay;
  if (prepay === undefined) return plain(first, ctx);
  const ledger = ctx.ledger;
  const before = ledger.steps;
  if (!prepay(steps)) return plain(first, ctx);
  if (ctx.blocks !== 0) return fast(first, ctx);
  ctx.blocks = 1;
  let result;
  try {
    result = fast(first, ctx);
  } catch {
    ctx.blocks = 0;
    ledger.steps = before;
    return plain(first, ctx);
  }
  ctx.blocks = 0;
  return result;
}
