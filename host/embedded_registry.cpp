/*
 * Builds the product's engine set-up from the embedded units. The module table, a function-local
 * static so its address stays valid, lists the three library units for load_registered_module.
 * embedded_product pairs that loader and table with the shims and entry units.
 */
#include "embedded_product.hpp"
#include "registry.hpp"
#include "units.hpp"

namespace quelt {

// The entry module is not in this table: it is passed as its own Unit and started directly.
const ModuleTable& embedded_module_table() {
  static const RegisteredModule modules[] = {
      {"quelt/compiler.mjs", quelt_compiler, quelt_compiler_size},
      {"quelt/runtime.mjs", quelt_runtime, quelt_runtime_size},
      {"quelt/project.mjs", quelt_project, quelt_project_size},
  };
  static const ModuleTable table{modules, sizeof modules / sizeof modules[0]};
  return table;
}

EmbeddedProduct embedded_product(std::size_t stack_limit) {
  EngineOptions options;
  options.module_loader = load_registered_module;
  options.loader_opaque = const_cast<ModuleTable*>(&embedded_module_table());
  options.stack_limit = stack_limit;
  return {options, Unit::bytecode(quelt_shims, quelt_shims_size, "quelt/native-shims.js"),
          Unit::bytecode(quelt_entry, quelt_entry_size, "quelt/native-entry.mjs")};
}

}  // namespace quelt
