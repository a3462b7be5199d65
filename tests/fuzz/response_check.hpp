// The property every request must keep: one well-formed response line.
#pragma once

#include <cstddef>
#include <string>

namespace quelt::fuzz {

// Checks the bytes the executable would write for one request and its exit
// status. Returns an empty string when the response is sound, else what is
// wrong with it.
//
// Sound: exactly one line ending in a line feed; the line is the
// JSON.stringify form of itself; keys format, status, profile and one
// payload (contract or outputs for "ok", error for "error"); an error
// carries code, phase (one of the six) and location (null or path, offset,
// line, column); exit status 0. Never NATIVE_HOST_FAILURE: that is an
// exception the scripts did not expect (or the engine's out-of-memory, the
// one documented cause, which a finding then has to show). NATIVE_TIMEOUT is
// a sound answer: a budget may allow a run longer than the deadline.
std::string check_response(const std::string& line, int status);

// A short name of the response's outcome: status and payload key, and for an
// error its code and phase and whether it has a location.
std::string response_signature(const std::string& line);

}  // namespace quelt::fuzz
