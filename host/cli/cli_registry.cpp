/*
 * Builds the CLI's table of four embedded units on first call, as function-local statics. The
 * returned reference therefore stays valid for the rest of the process.
 */
#include "cli_registry.hpp"

#include "units.hpp"

namespace quelt::cli {

const ModuleTable& cli_module_table() {
  static const RegisteredModule modules[] = {
      {"quelt/compiler.mjs", quelt_compiler, quelt_compiler_size},
      {"quelt/runtime.mjs", quelt_runtime, quelt_runtime_size},
      {"quelt/project.mjs", quelt_project, quelt_project_size},
      {"quelt/native-entry.mjs", quelt_entry, quelt_entry_size},
  };
  // The count comes from the array itself, so adding a row needs no other change.
  static const ModuleTable table{modules, sizeof modules / sizeof modules[0]};
  return table;
}

}  // namespace quelt::cli
