// One request, from the bytes read to the one line on standard output: the
// product's path after reading its input, shared with the host tests.
#pragma once

#include <cstddef>

#include "engine.hpp"
#include "host_state.hpp"

namespace quelt {

// How long after the deadline the backstop (backstop.hpp) answers when the
// engine's own deadline check has not ended the run: long enough that every
// run the interrupt handler can stop takes the normal path.
inline constexpr double kBackstopGraceMs = 1000;

// Arms the backstop at `state.deadline_ms` + kBackstopGraceMs, runs the
// engine and writes the line for its outcome to standard output before the
// engine is torn down. Returns the exit status. Builds without
// QUELT_FULL_TEARDOWN end the process with that status right after the line
// is out: freeing the engine has no observable effect and costs as much as
// loading the units. (Sanitizer builds keep the teardown and its checks.)
int answer_request(HostState& state, HeapBytes& request, std::size_t request_size, const char* request_error,
                   EngineOptions options, const Unit& shims, const Unit& entry);

}  // namespace quelt
