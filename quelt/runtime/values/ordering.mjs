import { CLOCK_STEPS } from "./limits.mjs";

// Charged, stable bottom-up merge sort and the charged code-unit comparison of
// texts, shared by the Record key list, the Record JSON encoder and sortBy.
//
// Exports:
//   compareTexts(a, b, ctx)        -1, 0 or 1 by UTF-16 code units (a proper
//                                  prefix first); ctx.step() for the comparison
//                                  plus one per code-unit position examined.
//   mergeSort(items, compare, ctx) a new sorted array; runs of width 1, 2, 4, ...
//                                  (ctx.check() per width and per item moved);
//                                  the left head wins ties (stable). `items`
//                                  is not changed.
//   sortTexts(texts, ctx)          mergeSort with compareTexts.
//   sortIndicesByNumbers(keys, ctx) the indices 0..n-1 ordered by mergeSort with
//                                  the number comparison of sortBy keys written
//                                  in (ctx.step() per comparison; -0 equals 0).
//                                  With a context that prepays (the run's), a
//                                  pass whose n - 1 comparisons the budget covers
//                                  is charged them at once and handed back those
//                                  it did not make, when it ends or fails; its
//                                  comparisons then tick the clock instead of
//                                  checking. The steps charged are the same.
//                                  Integer keys are then ordered natively and
//                                  their comparisons counted, not made.

export function compareTexts(a, b, ctx) {
  ctx.step();
  const shorter = a.length < b.length ? a.length : b.length;
  for (let i = 0; i < shorter; i += 1) {
    ctx.step();
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return x < y ? -1 : 1;
  }
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}

export function mergeSort(items, compare, ctx) {
  const count = items.length;
  let source = items.slice();
  if (count < 2) return source;
  let target = new Array(count);
  for (let width = 1; width < count; width *= 2) {
    ctx.check();
    for (let begin = 0; begin < count; begin += 2 * width) {
      const middle = Math.min(begin + width, count);
      const end = Math.min(begin + 2 * width, count);
      let left = begin;
      let right = middle;
      let out = begin;
      while (left < middle && right < end) {
        ctx.check();
        if (compare(source[left], source[right], ctx) <= 0) target[out++] = source[left++];
        else target[out++] = source[right++];
      }
      out = copyRest(source, left, middle, target, out, ctx);
      copyRest(source, right, end, target, out, ctx);
    }
    const swap = source;
    source = target;
    target = swap;
  }
  return source;
}

export function sortTexts(texts, ctx) {
  return mergeSort(texts, compareTexts, ctx);
}

// mergeSort over the indices of `keys` with the number comparison in place of
// a compare function: the same runs, checks and steps, and a call less per
// comparison on sortBy's hottest loop.
//
// Integer keys of moderate size are packed with their indices into numbers
// ordered as (key, index) are (see packedKeys); a prepaid pass over them sorts
// each merged run natively and counts the comparisons the merge would make
// from the runs' largest items (see packedPass). A pass that is not prepaid
// unpacks them and merges as above from there on.
export function sortIndicesByNumbers(keys, ctx) {
  const count = keys.length;
  const prepay = ctx.prepay;
  let packed = prepay !== undefined && count >= 2 ? packedKeys(keys) : null;
  let source = null;
  let target = null;
  if (packed === null) {
    source = identityOrder(count);
    if (count < 2) return source;
    target = new Array(count);
  }
  // The comparisons the pass being merged has made, kept up to date before
  // the clock is ticked (which may fail).
  const pass = { made: 0 };
  for (let width = 1; width < count; width *= 2) {
    ctx.check();
    const prepaid = prepay !== undefined && prepay(count - 1);
    pass.made = 0;
    if (prepaid) {
      try {
        if (packed !== null) packedPass(packed, width, count, ctx, pass);
        else mergePassPrepaid(keys, source, target, width, count, ctx, pass);
      } finally {
        ctx.ledger.steps -= count - 1 - pass.made;
      }
      if (packed !== null) continue;
    } else {
      if (packed !== null) {
        source = unpacked(packed);
        target = new Array(count);
        packed = null;
      }
      for (let begin = 0; begin < count; begin += 2 * width) mergeNumbers(keys, source, target, begin, width, count, ctx);
    }
    const swap = source;
    source = target;
    target = swap;
  }
  return packed !== null ? unpacked(packed) : source;
}

function identityOrder(count) {
  const order = new Array(count);
  for (let i = 0; i < count; i += 1) order[i] = i;
  return order;
}

// Keys and indices packed as key * PACK + index: for integers keys of at most
// PACKED_KEY_MAX in size and fewer than PACK items these are distinct safe
// integers ordered as the pairs (key, index) are, so ordering them orders the
// keys as the merge sort does (equal keys by index; -0 packs as 0).
const PACK = 4096;
const PACKED_KEY_MAX = 2 ** 40;

function packedKeys(keys) {
  const count = keys.length;
  if (count > PACK) return null;
  const packed = new Float64Array(count);
  for (let i = 0; i < count; i += 1) {
    const key = keys[i];
    if ((key | 0) !== key && (!Number.isInteger(key) || key > PACKED_KEY_MAX || key < -PACKED_KEY_MAX)) return null;
    packed[i] = key * PACK + i;
  }
  return packed;
}

function unpacked(packed) {
  const order = new Array(packed.length);
  for (let i = 0; i < packed.length; i += 1) {
    // the remainder takes the sign of the packed value (-0 for an index 0)
    const index = packed[i] % PACK;
    order[i] = index < 0 ? index + PACK : index + 0;
  }
  return order;
}

// A prepaid pass at `width` over packed keys whose runs of `width` items are
// each in order: every pair of neighbouring runs is put in order as one. Their
// merge would compare heads until one run is used up: all the items but those
// of the other run above the used-up run's largest (the packed values are
// distinct, and an item of the left run is taken before an equal-keyed item
// of the right one). The comparisons are counted in pass.made and tick the
// clock as mergePassPrepaid's do: before comparison CLOCK_STEPS + 1, 2 *
// CLOCK_STEPS + 1, ... of the pass.
function packedPass(packed, width, count, ctx, pass) {
  let made = 0;
  let nextTick = CLOCK_STEPS;
  for (let begin = 0; begin < count; begin += 2 * width) {
    const middle = begin + width < count ? begin + width : count;
    const end = begin + 2 * width < count ? begin + 2 * width : count;
    if (middle >= end) continue;
    const leftLast = packed[middle - 1];
    const rightLast = packed[end - 1];
    if (width === 1) {
      made += 1;
      if (leftLast > rightLast) {
        packed[begin] = rightLast;
        packed[middle] = leftLast;
      }
    } else if (width === 2) {
      made += mergeFew(packed, begin, middle, end);
    } else {
      const rest = leftLast < rightLast ? end - above(packed, middle, end, leftLast) : middle - above(packed, begin, middle, rightLast);
      made += end - begin - rest;
      packed.subarray(begin, end).sort();
    }
    while (nextTick < made) {
      pass.made = nextTick;
      ctx.tick(CLOCK_STEPS);
      nextTick += CLOCK_STEPS;
    }
  }
  pass.made = made;
}

// The merge of the runs packed[begin .. middle) and packed[middle .. end) of
// at most two items each, in place; answers the comparisons made.
const few = [0, 0, 0, 0];

function mergeFew(packed, begin, middle, end) {
  let left = begin;
  let right = middle;
  let out = 0;
  let made = 0;
  while (left < middle && right < end) {
    made += 1;
    few[out++] = packed[left] < packed[right] ? packed[left++] : packed[right++];
  }
  while (left < middle) few[out++] = packed[left++];
  while (right < end) few[out++] = packed[right++];
  for (let i = 0; i < out; i += 1) packed[begin + i] = few[i];
  return made;
}

// The first position in the ordered packed[from .. to) holding a value above
// `value` (`to` when there is none).
function above(packed, from, to, value) {
  let low = from;
  let high = to;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (packed[middle] > value) high = middle;
    else low = middle + 1;
  }
  return low;
}

// One merge of sortIndicesByNumbers: the runs at `begin`, `width` items each.
// Each comparison is charged a check and a step, each item copied after the
// comparisons a check.
function mergeNumbers(keys, source, target, begin, width, count, ctx) {
  const middle = Math.min(begin + width, count);
  const end = Math.min(begin + 2 * width, count);
  let left = begin;
  let right = middle;
  let out = begin;
  if (left < middle && right < end) {
    // The heads' indices and keys are held while they stay heads.
    let leftIndex = source[left];
    let rightIndex = source[right];
    let leftKey = keys[leftIndex];
    let rightKey = keys[rightIndex];
    for (;;) {
      ctx.check();
      ctx.step();
      // a comparison of at most 0 takes the left head: equal keys keep their order
      if (!(leftKey > rightKey)) {
        target[out++] = leftIndex;
        left += 1;
        if (left === middle) break;
        leftIndex = source[left];
        leftKey = keys[leftIndex];
      } else {
        target[out++] = rightIndex;
        right += 1;
        if (right === end) break;
        rightIndex = source[right];
        rightKey = keys[rightIndex];
      }
    }
  }
  out = copyRest(source, left, middle, target, out, ctx);
  copyRest(source, right, end, target, out, ctx);
}

// A whole pass of merges at `width` whose comparisons are prepaid: they are
// counted (in pass.made, up to date before each tick of the clock, which may
// fail) and tick the clock every CLOCK_STEPS; the items moved are not checked.
// mergeNumbers' merges, written out in one loop.
function mergePassPrepaid(keys, source, target, width, count, ctx, pass) {
  let made = 0;
  let nextTick = CLOCK_STEPS;
  for (let begin = 0; begin < count; begin += 2 * width) {
    const middle = begin + width < count ? begin + width : count;
    const end = begin + 2 * width < count ? begin + 2 * width : count;
    let left = begin;
    let right = middle;
    let out = begin;
    if (left < middle && right < end) {
      let leftIndex = source[left];
      let rightIndex = source[right];
      let leftKey = keys[leftIndex];
      let rightKey = keys[rightIndex];
      for (;;) {
        if (made === nextTick) {
          pass.made = made;
          ctx.tick(CLOCK_STEPS);
          nextTick = made + CLOCK_STEPS;
        }
        made += 1;
        if (!(leftKey > rightKey)) {
          target[out++] = leftIndex;
          left += 1;
          if (left === middle) break;
          leftIndex = source[left];
          leftKey = keys[leftIndex];
        } else {
          target[out++] = rightIndex;
          right += 1;
          if (right === end) break;
          rightIndex = source[right];
          rightKey = keys[rightIndex];
        }
      }
    }
    while (left < middle) target[out++] = source[left++];
    while (right < end) target[out++] = source[right++];
  }
  pass.made = made;
}

// Copies what remains of a run, source[from .. to), to target from `out` on,
// with a ctx.check() per item moved (none when ctx is null: a prepaid pass);
// returns the next free position.
function copyRest(source, from, to, target, out, ctx) {
  for (let i = from; i < to; i += 1) {
    if (ctx !== null) ctx.check();
    target[out++] = source[i];
  }
  return out;
}
