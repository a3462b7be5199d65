// The CLI's module table: the product's library units plus its entry module,
// which the CLI imports to answer a request exactly as quelt-native does.
#pragma once

#include "registry.hpp"

namespace quelt::cli {

const ModuleTable& cli_module_table();

}  // namespace quelt::cli
