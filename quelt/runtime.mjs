// The runtime unit: executes compiler-issued Programs under budgets and
// returns run receipts; also offers the cache, the task pool and reactive
// sessions to library callers.
export { UNKNOWN, isUnknown } from "./runtime/values/values.mjs";
export { RuntimeDiagnostic } from "./runtime/values/diagnostics.mjs";
export {
  RUNTIME_LIMITS,
  DEFAULT_BUDGET,
  RUNTIME_CACHE_LIMITS,
  FUNCTION_SORT_BY_LIMITS,
  TEXT_PARSE_INT_LIMITS,
  TEXT_PARSE_FLOAT_LIMITS,
  RECORD_JSON_LIMITS,
} from "./runtime/values/limits.mjs";
export { createRuntimeCache, runtimeCacheStats } from "./runtime/driver/cache.mjs";
export { isRunReceipt } from "./runtime/driver/receipts.mjs";
export { TaskPool } from "./runtime/driver/task-pool.mjs";
export { execute } from "./runtime/driver/driver.mjs";
export { ReactiveSession } from "./runtime/driver/sessions.mjs";
