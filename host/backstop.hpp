// The hard deadline. The engine's interrupt handler only runs between
// bytecode instructions, so one long native call (JSON.stringify of a deep
// chain, a sort of a large array) can keep the process running far past the
// deadline. The backstop is a one-shot timer signal whose handler writes the
// fixed timeout envelope with write(2) and ends the process with _exit, both
// safe inside a signal handler; the line is formatted when the timer is armed.
//
// Exactly one line is ever written: the normal path calls claim_output()
// before it writes its own line, which blocks the timer signal for good, so a
// response that is being written when the timer expires is completed and the
// handler never runs.
#pragma once

namespace quelt {

// Arms the backstop to fire `after_ms` from now: then the envelope with
// `code` and phase "host" goes to `fd` and the process exits with status 0
// when the whole line was written, 1 otherwise (the status of the normal
// path's envelope). False when the handler or the timer cannot be set up.
bool arm_backstop(double after_ms, int fd, const char* code) noexcept;

// Takes the one output line for the normal path: after this call the
// backstop can no longer write. Cheap, and harmless when nothing is armed.
void claim_output() noexcept;

}  // namespace quelt
