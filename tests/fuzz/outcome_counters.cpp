#include "outcome_counters.hpp"

#include <cstddef>
#include <cstdint>

namespace quelt::fuzz {

namespace {

constexpr std::size_t kCounters = 4096;

// libFuzzer reads every counter in this section after each input.
__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t g_counters[kCounters];

}  // namespace

void count_outcome(std::string_view signature) noexcept {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : signature) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::uint8_t& counter = g_counters[hash % kCounters];
  if (counter < 255) ++counter;
}

}  // namespace quelt::fuzz
