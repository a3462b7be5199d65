// libFuzzer target: one engine, built once with the product's limits, shims
// and embedded units, and a driver module (direct-driver.mjs, read from the
// source tree) that feeds each input straight to compileModule,
// compileProject or execute and checks what comes back. Thousands of inputs
// per second instead of one engine per request.
//
// Input: the first byte picks the mode and seeds the run inputs; the rest is
// the source text (bytes that are not UTF-8 become '?'). A fault the driver
// reports, a pending promise the job loop cannot settle, or a call that runs
// for more than 10 s of processor time aborts with the input's description.
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "clock.hpp"
#include "engine.hpp"
#include "json_tree.hpp"
#include "outcome_counters.hpp"
#include "registry.hpp"
#include "request_mutator.hpp"
#include "stack.hpp"
#include "units.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

// Per-input limit in processor time, far above any sound call even under
// the sanitizers. Processor time, not the clock: the fuzzer runs at the
// lowest priority on a shared machine, where a call may wait for seconds
// without running. (libFuzzer's -timeout is the wall-clock backstop.)
constexpr double kCallCpuMs = 10000;
constexpr unsigned kModes = 3;

// The embedded units by name, then modules from the source tree (the driver
// and the fuzz libraries it imports).
JSModuleDef* load_module(JSContext* ctx, const char* name, void* opaque) {
  const auto* table = static_cast<const quelt::ModuleTable*>(opaque);
  for (std::size_t i = 0; i < table->count; ++i) {
    if (std::strcmp(name, table->modules[i].name) == 0) return quelt::load_registered_module(ctx, name, opaque);
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    JS_ThrowReferenceError(ctx, "fuzz driver: cannot read %s", name);
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  JSValue module = JS_Eval(ctx, source.c_str(), source.size(), name, JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(module)) return nullptr;
  auto* definition = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(module));
  JS_FreeValue(ctx, module);
  return definition;
}

void report_exception(JSContext* ctx, JSValueConst error) {
  const char* text = JS_ToCString(ctx, error);
  std::fprintf(stderr, "quelt-fuzz-direct: %s\n", text != nullptr ? text : "(exception)");
  if (text != nullptr) JS_FreeCString(ctx, text);
}

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Harness {
  quelt::HostState state;
  double call_started_cpu = 0;
  bool call_interrupted = false;
  std::string driver_source;
  std::unique_ptr<quelt::Engine> engine;
  JSValue run_one = JS_UNDEFINED;
  JSValue flush_timers = JS_UNDEFINED;
};

Harness* g_harness = nullptr;

bool call_overran(Harness& h) {
  if (cpu_ms() - h.call_started_cpu > kCallCpuMs) h.call_interrupted = true;
  return h.call_interrupted;
}

int interrupt_handler(JSRuntime*, void* opaque) { return call_overran(*static_cast<Harness*>(opaque)) ? 1 : 0; }

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "quelt-fuzz-direct: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Runs jobs and due timers until `promise` settles; false when the call
// overruns or a job fails.
bool settle(Harness& h, JSValueConst promise) {
  JSContext* ctx = h.engine->context();
  JSRuntime* rt = h.engine->runtime();
  for (;;) {
    JSValue flushed = JS_Call(ctx, h.flush_timers, h.engine->global(), 0, nullptr);
    if (JS_IsException(flushed)) return false;
    JS_FreeValue(ctx, flushed);
    if (JS_PromiseState(ctx, promise) != JS_PROMISE_PENDING) return true;
    JSContext* job_context = nullptr;
    const int ran = JS_ExecutePendingJob(rt, &job_context);
    if (ran < 0) return false;
    if (ran == 0) quelt::sleep_one_ms();
    if (call_overran(h)) return false;
  }
}

// The environment variable QUELT_FUZZ_DRIVER may name another driver (to
// try a changed check without a rebuild).
Harness* build_harness() {
  auto* h = new Harness();
  const char* override_path = std::getenv("QUELT_FUZZ_DRIVER");
  static std::string path = override_path != nullptr ? override_path : QUELT_FUZZ_DRIVER;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  h->driver_source = text.str();
  if (h->driver_source.empty()) fail("cannot read the driver", path);

  quelt::EngineOptions options;
  options.module_loader = load_module;
  options.loader_opaque = const_cast<quelt::ModuleTable*>(&quelt::embedded_module_table());
  options.stack_limit = quelt::reserve_stack(quelt::kStackLimit);
  options.report_exception = report_exception;
  h->state.started = quelt::monotonic_ms();
  h->engine = std::make_unique<quelt::Engine>(h->state, options);
  quelt::Engine& engine = *h->engine;
  static const std::uint8_t empty = 0;
  const quelt::Unit shims = quelt::Unit::bytecode(quelt_shims, quelt_shims_size, "quelt/native-shims.js");
  const quelt::Unit driver = quelt::Unit::source(h->driver_source, path.c_str());
  if (!engine.ok() || !engine.define_request_globals(&empty, 0, nullptr) || !engine.define_bindings() ||
      !engine.evaluate_shims(shims) || !engine.start_entry(driver) || !engine.run_job_loop(false)) {
    if (engine.ok() && JS_HasException(engine.context())) engine.drop_exception();
    fail("cannot start the driver", path);
  }
  JSContext* ctx = engine.context();
  // The calls are timed by the harness (processor time), not by the host's
  // wall-clock deadline.
  JS_SetInterruptHandler(engine.runtime(), interrupt_handler, h);
  h->run_one = JS_GetPropertyStr(ctx, engine.global(), "__queltFuzzOne");
  h->flush_timers = JS_GetPropertyStr(ctx, engine.global(), "__queltFlushTimers");
  if (!JS_IsFunction(ctx, h->run_one) || !JS_IsFunction(ctx, h->flush_timers)) fail("driver globals missing", "");
  return h;
}

// The member as text; empty when it is null, absent or not a string.
std::string string_member(JSContext* ctx, JSValueConst object, const char* name) {
  JSValue value = JS_GetPropertyStr(ctx, object, name);
  std::string out;
  if (JS_IsString(value)) {
    std::size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, value);
    if (text != nullptr) {
      out.assign(text, length);
      JS_FreeCString(ctx, text);
    }
  } else if (JS_IsException(value)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_FreeValue(ctx, value);
  return out;
}

std::string printable(const std::string& text) {
  std::string out;
  quelt::fuzz::write_json_string(out, text.size() > 1500 ? text.substr(0, 1500) : text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  g_harness = build_harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& h = *g_harness;
  JSContext* ctx = h.engine->context();
  const unsigned mode = data[0] % kModes;
  const unsigned seed = data[0];
  const std::string text = quelt::fuzz::repair_wtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  h.state.started = quelt::monotonic_ms();
  h.call_started_cpu = cpu_ms();
  h.call_interrupted = false;
  JSValue args[3] = {JS_NewInt32(ctx, static_cast<std::int32_t>(mode)), JS_NewInt32(ctx, static_cast<std::int32_t>(seed)),
                     JS_NewStringLen(ctx, text.data(), text.size())};
  JSValue promise = JS_Call(ctx, h.run_one, JS_UNDEFINED, 3, args);
  for (JSValue& arg : args) JS_FreeValue(ctx, arg);
  const std::string shown = "mode " + std::to_string(mode) + ", seed " + std::to_string(seed) + ": " + printable(text);
  const char* overran = "the call ran for more than 10 s of processor time";
  if (JS_IsException(promise)) {
    h.engine->drop_exception();
    fail(h.call_interrupted ? overran : "the driver call threw", shown);
  }
  if (!settle(h, promise)) {
    JS_FreeValue(ctx, promise);
    fail(h.call_interrupted ? overran : "the job loop failed", shown);
  }
  if (JS_PromiseState(ctx, promise) != JS_PROMISE_FULFILLED) {
    JSValue reason = JS_PromiseResult(ctx, promise);
    report_exception(ctx, reason);
    JS_FreeValue(ctx, reason);
    JS_FreeValue(ctx, promise);
    fail(h.call_interrupted ? overran : "the driver call rejected", shown);
  }
  JSValue result = JS_PromiseResult(ctx, promise);
  JS_FreeValue(ctx, promise);
  const std::string fault = string_member(ctx, result, "fault");
  quelt::fuzz::count_outcome(string_member(ctx, result, "signature"));
  JS_FreeValue(ctx, result);
  if (!fault.empty()) fail(fault.c_str(), shown);
  return 0;
}

// Keeps the mode byte (now and then changes it) and mutates the text as a
// source: token-level edits and byte mutations, always valid UTF-8.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::uint32_t rng = seed | 1u;
  if (size == 0 || max_size < 2) return LLVMFuzzerMutate(data, size, max_size);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::uint8_t head = data[0];
  rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
  if (rng % 16 == 0) head = static_cast<std::uint8_t>(rng >> 8);
  if (rng % 64 == 1 && head % kModes == 1) {
    static const char* const files[] = {"\n@@ lib.quelt\n", "\n@@ lib/a.quelt\n", "\n@@ ../up.quelt\n",
                                        "\nimport { f } from \"./lib.quelt\";\n"};
    text += files[(rng >> 4) % 4];
  } else {
    text = quelt::fuzz::mutate_source(text, rng, LLVMFuzzerMutate);
  }
  if (text.size() + 1 > max_size) text.resize(max_size - 1);
  data[0] = head;
  std::memcpy(data + 1, text.data(), text.size());
  return text.size() + 1;
}
