/*
 * Runs one request in a fresh engine runtime with memory, garbage-collection and stack limits and
 * a deadline check between instructions. Engine steps must come in order: request globals,
 * bindings, shims, entry module, job loop. run_engine drives that order and maps the result to an
 * Outcome. write_outcome turns the Outcome into the response bytes or an envelope. HostState is
 * shared by reference: the deadline check sets interrupted, and candidate holds the response.
 */
#include "engine.hpp"

#include <cstdio>
#include <utility>

#include "allocator.hpp"
#include "bindings.hpp"
#include "clock.hpp"
#include "envelope.hpp"
#include "utf8.hpp"

namespace quelt {

namespace {

int interrupt_handler(JSRuntime*, void* opaque) {
  // A nonzero return makes the engine interrupt the running script.
  return deadline_passed(*static_cast<HostState*>(opaque)) ? 1 : 0;
}

}  // namespace

bool deadline_passed(HostState& state) noexcept {
  const double now = monotonic_ms();
  // A failed clock reading, negative or NaN, counts as expired. Example: started 100, deadline
  // 5000, now 5101 gives 5001 > 5000, so the run is interrupted.
  if (!(now >= 0) || now - state.started > state.deadline_ms) {
    state.interrupted = true;
    return true;
  }
  return false;
}

const char* classify_request(const std::uint8_t* bytes, std::size_t size) noexcept {
  // Size is checked first, so oversized input is never scanned. The result is the error code, or
  // null when the request is acceptable.
  if (size > kTransportLimit) return "NATIVE_TRANSPORT_LIMIT";
  if (!is_valid_utf8(bytes, size)) return "NATIVE_REQUEST";
  return nullptr;
}

// Every failure path leaves runtime_ empty, and the context and global with it.
Engine::Engine(HostState& state, EngineOptions options) : state_(state), options_(std::move(options)) {
  runtime_.reset(new_engine_runtime());
  if (!runtime_) return;
  JSRuntime* rt = runtime_.get();
  JS_SetRuntimeOpaque(rt, &state_);
  JS_SetMemoryLimit(rt, kMemoryLimit);
  JS_SetGCThreshold(rt, kInitialGcThreshold);
  JS_SetMaxStackSize(rt, options_.stack_limit);
  JS_SetCanBlock(rt, 0);
  JS_SetInterruptHandler(rt, interrupt_handler, &state_);
  // The loader's opaque pointer comes from options_, the copy this Engine owns.
  JS_SetModuleLoaderFunc(rt, nullptr, options_.module_loader, options_.loader_opaque);
  context_.reset(JS_NewContext(rt));
  if (!context_) {
    runtime_.reset();
    return;
  }
  global_ = Value(context_.get(), JS_GetGlobalObject(context_.get()));
  // The atom is made once and reused on every job-loop iteration.
  flush_timers_ = Atom(context_.get(), "__queltFlushTimers");
  // Resets run in reverse order of creation, because values must go before their context and the
  // context before its runtime.
  if (flush_timers_.get() == JS_ATOM_NULL || JS_IsException(global_.get())) {
    global_.reset();
    context_.reset();
    runtime_.reset();
  }
}

namespace {
JSValue teardown_anchor(JSContext*, JSValueConst, int, JSValueConst*) { return JS_UNDEFINED; }
}  // namespace

// When the entry module is torn down while its evaluation is still pending
// (deadline, failed job), the engine frees the context, and with it the
// module records, while collecting the remaining cycles, at the moment the
// last object that holds the context is freed; callbacks of the pending
// module evaluation that are freed after that point would touch the freed
// module records. The engine frees a cycle in the order the objects were
// created, so one native function made now, reachable only from the global
// object, keeps the context alive until everything else is gone.
Engine::~Engine() {
  // Without a context nothing could hold the module records, so no anchor is needed.
  if (!context_) return;
  JSContext* ctx = context_.get();
  // No script runs any more: the anchor must not fail on the memory limit.
  JS_SetMemoryLimit(runtime_.get(), static_cast<std::size_t>(-1));
  JSValue anchor = JS_NewCFunction2(ctx, teardown_anchor, "", 0, JS_CFUNC_generic, 0);
  if (JS_IsException(anchor)) {
    // If the anchor cannot be made, the exception is cleared and teardown goes on without it.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  // Flags 0 make the property non-writable, non-enumerable and non-configurable, so no script can
  // remove it.
  if (JS_DefinePropertyValueStr(ctx, global_.get(), "\x01teardown", anchor, 0) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
}

void Engine::drop_exception() {
  JSContext* ctx = context_.get();
  // The exception is taken and freed even when no reporter is set, which leaves the context with
  // nothing pending.
  Value error(ctx, JS_GetException(ctx));
  if (options_.report_exception) options_.report_exception(ctx, error.get());
}

bool Engine::define_request_globals(const std::uint8_t* raw, std::size_t size, const char* request_error) {
  JSContext* ctx = context_.get();
  // The length is passed explicitly, so the bytes need no terminating NUL and an empty request
  // gives "".
  JSValue text = JS_NewStringLen(ctx, reinterpret_cast<const char*>(raw), size);
  if (JS_IsException(text) || JS_SetPropertyStr(ctx, global_.get(), "__queltRaw", text) < 0) return false;
  // Scripts see null for an accepted request, otherwise the error code string.
  JSValue error = request_error == nullptr ? JS_NULL : JS_NewString(ctx, request_error);
  if (JS_IsException(error)) return false;
  return JS_SetPropertyStr(ctx, global_.get(), "__queltRequestError", error) >= 0;
}

bool Engine::define_bindings() { return define_native_functions(context_.get(), global_.get()); }

bool Engine::evaluate_shims(const Unit& unit) {
  JSContext* ctx = context_.get();
  JSValue result;
  if (unit.kind == Unit::Kind::Bytecode) {
    JSValue function = JS_ReadObject(ctx, unit.data, unit.size, JS_READ_OBJ_BYTECODE);
    if (JS_IsException(function)) return false;
    result = JS_EvalFunction(ctx, function);
  } else {
    result = JS_Eval(ctx, reinterpret_cast<const char*>(unit.data), unit.size, unit.name,
                     JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  }
  // Keeping the result ties its lifetime to the Engine.
  shims_result_ = Value(ctx, result);
  return !shims_result_.is_exception();
}

bool Engine::start_entry(const Unit& unit) {
  JSContext* ctx = context_.get();
  JSValue module;
  if (unit.kind == Unit::Kind::Bytecode) {
    module = JS_ReadObject(ctx, unit.data, unit.size, JS_READ_OBJ_BYTECODE);
  } else {
    module = JS_Eval(ctx, reinterpret_cast<const char*>(unit.data), unit.size, unit.name,
                     JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  }
  if (JS_IsException(module)) return false;
  // Imports are resolved through the module loader before evaluation, and the module is freed if
  // resolution fails.
  if (JS_ResolveModule(ctx, module) < 0) {
    JS_FreeValue(ctx, module);
    return false;
  }
  // run_job_loop later polls this result as a promise.
  promise_ = Value(ctx, JS_EvalFunction(ctx, module));
  if (promise_.is_exception()) return false;
  // A deadline that passed while loading counts as failure and marks the run interrupted.
  return !deadline_passed(state_);
}

bool Engine::run_job_loop(bool require_response) {
  JSContext* ctx = context_.get();
  JSRuntime* rt = runtime_.get();
  for (;;) {
    {
      // Each round first calls the script's __queltFlushTimers with the global as `this`. If it is
      // missing or throws, the loop ends with false.
      Value flush(ctx, JS_GetProperty(ctx, global_.get(), flush_timers_.get()));
      if (flush.is_exception()) return false;
      Value result(ctx, JS_Call(ctx, flush.get(), global_.get(), 0, nullptr));
      if (result.is_exception()) return false;
    }
    const JSPromiseStateEnum settled = JS_PromiseState(ctx, promise_.get());
    // A fulfilled promise with jobs still queued keeps looping so queued reactions still run. With
    // require_response, success also needs a candidate.
    if (settled == JS_PROMISE_FULFILLED && !JS_IsJobPending(rt)) {
      return !require_response || state_.candidate != nullptr;
    }
    if (settled == JS_PROMISE_REJECTED) {
      Value reason(ctx, JS_PromiseResult(ctx, promise_.get()));
      if (options_.report_exception) options_.report_exception(ctx, reason.get());
      return false;
    }
    // Any other state, such as a value that is not a promise, fails the run.
    if (settled != JS_PROMISE_PENDING && settled != JS_PROMISE_FULFILLED) return false;
    JSContext* job_context = nullptr;
    const int ran = JS_ExecutePendingJob(rt, &job_context);
    if (ran < 0) return false;
    // When no job ran, sleeping 1 ms keeps waiting timers from spinning the CPU.
    if (ran == 0) sleep_one_ms();
    if (deadline_passed(state_)) return false;
  }
}

Outcome run_engine(HostState& state, HeapBytes& request, std::size_t request_size, const char* request_error,
                   const EngineOptions& options, const Unit& shims, const Unit& entry) {
  // The deadline counts from here, before the engine is built.
  state.started = monotonic_ms();
  if (!(state.started >= 0)) {
    request.reset();
    return Outcome::HostFailure;
  }
  Engine engine(state, options);
  if (!engine.ok()) {
    request.reset();
    return Outcome::HostFailure;
  }
  static const std::uint8_t empty = 0;
  // Empty input is used when the request was rejected or never read. The request buffer is freed
  // once the text is in an engine string, before any script runs.
  const std::uint8_t* raw = request_error != nullptr || !request ? &empty : request.get();
  const std::size_t raw_size = request_error != nullptr ? 0 : request_size;
  bool ready = engine.define_request_globals(raw, raw_size, request_error);
  request.reset();
  ready = ready && engine.define_bindings() && engine.evaluate_shims(shims) && engine.start_entry(entry);
  const bool succeeded = ready && engine.run_job_loop();
  if (JS_HasException(engine.context())) engine.drop_exception();
  if (!succeeded) {
    // A failed run drops any partial candidate, so it is never written.
    state.candidate.reset();
    state.candidate_size = 0;
  }
  // Interruption takes precedence: a run that fails after the deadline passed reports Timeout,
  // whatever the failure was.
  const Outcome outcome = succeeded ? Outcome::Response
                          : state.interrupted ? Outcome::Timeout
                                              : Outcome::HostFailure;
  // The callback runs while the engine is still alive; the Engine is destroyed only on return.
  if (options.on_outcome) options.on_outcome(outcome);
  return outcome;
}

int write_outcome(std::FILE* stream, HostState& state, Outcome outcome) {
  int status;
  if (outcome == Outcome::Response) {
    // Status 0 only when every candidate byte was written.
    status = write_all(stream, state.candidate.get(), state.candidate_size) ? 0 : 1;
  } else {
    status = write_envelope(stream, outcome == Outcome::Timeout ? "NATIVE_TIMEOUT" : "NATIVE_HOST_FAILURE", "host");
  }
  // The candidate is released in both cases, once the line is out.
  state.candidate.reset();
  state.candidate_size = 0;
  return status;
}

}  // namespace quelt
