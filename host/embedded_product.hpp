// The product's engine set-up over the embedded units, shared by
// quelt-native and the fuzz target that drives its request path.
#pragma once

#include <cstddef>

#include "engine.hpp"

namespace quelt {

struct EmbeddedProduct {
  EngineOptions options;  // the registry's loader over the embedded table
  Unit shims;
  Unit entry;
};

EmbeddedProduct embedded_product(std::size_t stack_limit);

}  // namespace quelt
