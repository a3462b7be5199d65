#include "answer.hpp"

#include <unistd.h>

#include <cstdio>

#include "backstop.hpp"

namespace quelt {

namespace {

#if defined(QUELT_FULL_TEARDOWN)
constexpr bool kFullTeardown = true;
#else
constexpr bool kFullTeardown = false;
#endif

int write_line(HostState& state, Outcome outcome) {
  claim_output();
  return write_outcome(stdout, state, outcome);
}

}  // namespace

int answer_request(HostState& state, HeapBytes& request, std::size_t request_size, const char* request_error,
                   EngineOptions options, const Unit& shims, const Unit& entry) {
  // Without a backstop the run still has the interrupt handler's deadline.
  arm_backstop(state.deadline_ms + kBackstopGraceMs, STDOUT_FILENO, "NATIVE_TIMEOUT");
  int status = -1;
  options.on_outcome = [&state, &status](Outcome outcome) {
    status = write_line(state, outcome);
    if (!kFullTeardown) _exit(status);
  };
  const Outcome outcome = run_engine(state, request, request_size, request_error, options, shims, entry);
  if (status < 0) status = write_line(state, outcome);  // the engine could not be built
  return status;
}

}  // namespace quelt
