// libFuzzer target: one whole request through the executable's own path
// (classification, engine set-up with the product's limits, shims, entry
// module, job loop, write of the outcome, teardown), the response captured
// in memory instead of standard output. (The product's timer-signal
// backstop is left out: a run that outlives its deadline is a finding here,
// reported by libFuzzer's -timeout.) Every input must give one sound
// response line (response_check.hpp); anything else aborts with the line.
//
// The custom mutator keeps the envelope canonical and mutates what is inside
// it (request_mutator.hpp).
#include <sanitizer/allocator_interface.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "allocator.hpp"
#include "embedded_product.hpp"
#include "engine.hpp"
#include "outcome_counters.hpp"
#include "request_mutator.hpp"
#include "response_check.hpp"
#include "stack.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

std::size_t g_stack_limit = quelt::kStackLimit;

// The response text and exit status quelt-native would write.
std::string run_request(const std::uint8_t* data, std::size_t size, int& status) {
  quelt::HeapBytes request(static_cast<std::uint8_t*>(std::malloc(size + 1)));
  if (!request) std::abort();
  if (size > 0) std::memcpy(request.get(), data, size);
  const char* request_error = quelt::classify_request(request.get(), size);
  request[size] = 0;

  quelt::HostState state;
  quelt::EmbeddedProduct product = quelt::embedded_product(g_stack_limit);
  // As in the product, the line is written once the outcome is known and
  // before the engine is torn down (the teardown still runs here, checked by
  // the sanitizers).
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* stream = open_memstream(&text, &length);
  if (stream == nullptr) std::abort();
  status = -1;
  product.options.on_outcome = [&](quelt::Outcome outcome) { status = quelt::write_outcome(stream, state, outcome); };
  const quelt::Outcome outcome =
      quelt::run_engine(state, request, size, request_error, product.options, product.shims, product.entry);
  if (status < 0) status = quelt::write_outcome(stream, state, outcome);  // the engine could not be built
  std::fclose(stream);
  std::string line(text, length);
  std::free(text);
  return line;
}

}  // namespace

// The engine's objects must come from the sanitizer's allocator: blocks of
// the host's own arena allocator would hide overflows inside them.
void require_sanitized_engine_heap() {
  JSRuntime* runtime = quelt::new_engine_runtime();
  JSContext* context = runtime != nullptr ? JS_NewContext(runtime) : nullptr;
  if (context == nullptr) std::abort();
  JSValue object = JS_NewObject(context);
  const bool seen = __sanitizer_get_ownership(JS_VALUE_GET_PTR(object)) != 0;
  JS_FreeValue(context, object);
  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
  if (!seen) {
    std::fprintf(stderr, "quelt-fuzz-request: the engine allocates outside the sanitizer's allocator\n");
    std::abort();
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  require_sanitized_engine_heap();
  g_stack_limit = quelt::reserve_stack(quelt::kStackLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > quelt::kTransportLimit + 1) return -1;
  int status = 0;
  const std::string line = run_request(data, size, status);
  quelt::fuzz::count_outcome(quelt::fuzz::response_signature(line));
  const std::string fault = quelt::fuzz::check_response(line, status);
  if (!fault.empty()) {
    std::fprintf(stderr, "quelt-fuzz-request: %s\nresponse: %.2000s\n", fault.c_str(), line.c_str());
    std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return quelt::fuzz::mutate_request(data, size, max_size, seed, LLVMFuzzerMutate);
}
