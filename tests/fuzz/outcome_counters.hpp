// Extra coverage for libFuzzer. The engine's own edges say little about which
// paths of the scripts an input took (they are bytecode), so each target
// names the outcome of an input in a short signature (a diagnostic code, a
// Program version, a response's status and code) and counts it here: an
// input that reaches a signature not seen before counts as new coverage.
#pragma once

#include <string_view>

namespace quelt::fuzz {

void count_outcome(std::string_view signature) noexcept;

}  // namespace quelt::fuzz
