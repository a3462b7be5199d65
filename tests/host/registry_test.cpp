/*
 * Checks the loader the engine uses for registered bytecode units, through small modules compiled
 * at test time into a table shaped like the product's. FixtureRegistry owns the bytecode and the
 * table over it, and it records each name the engine asks its loader for. run_entry runs an entry
 * module against one registry and captures the outcome, the emitted line and the last reported
 * exception. Together they show that each unit is loaded and evaluated once and shared by static,
 * relative and dynamic imports, that names outside the table fail, and that bytecode must be a
 * readable module.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytecode.hpp"
#include "engine_fixture.hpp"
#include "registry.hpp"

namespace {

using quelt::test::compile_bytecode;

// A registry like the product's, over small fixture modules.
struct FixtureRegistry {
  // Bytecode buffers; modules and table point into their data, so they must stay unchanged once
  // the constructor has run.
  std::vector<std::uint8_t> compiler;
  std::vector<std::uint8_t> runtime;
  std::vector<std::uint8_t> project;
  std::vector<quelt::RegisteredModule> modules;
  quelt::ModuleTable table{};

  // An empty runtime_bytecode builds the default runtime unit; any other bytes replace it, so a
  // test can register a script or unreadable bytes under quelt/runtime.mjs.
  FixtureRegistry(const std::vector<std::uint8_t>& runtime_bytecode = {}) {
    // Each evaluation of this unit bumps compilerLoads, which is how the tests count loads; token
    // is a fresh object, so identity comparisons reveal whether importers share one instance.
    compiler = compile_bytecode(
        "globalThis.compilerLoads = (globalThis.compilerLoads ?? 0) + 1; export const token = {};",
        "quelt/compiler.mjs", true);
    runtime = runtime_bytecode.empty()
                  ? compile_bytecode("export { token as runtimeToken } from './compiler.mjs';", "quelt/runtime.mjs", true)
                  : runtime_bytecode;
    project = compile_bytecode("import { token } from './compiler.mjs'; export const projectToken = token;",
                               "quelt/project.mjs", true);
    modules = {{"quelt/compiler.mjs", compiler.data(), compiler.size()},
               {"quelt/runtime.mjs", runtime.data(), runtime.size()},
               {"quelt/project.mjs", project.data(), project.size()}};
    // The table borrows the storage of modules; because it points into this object, a
    // FixtureRegistry is used in place and passed by reference.
    table = {modules.data(), modules.size()};
  }

  std::vector<std::string> requested;  // every name the engine asked for, in order

  // The product's loader over this table, recording each request.
  static JSModuleDef* load(JSContext* ctx, const char* name, void* opaque) {
    // opaque is the whole registry, not its table, so the request can be recorded before the
    // product's loader gets the table it expects.
    auto* registry = static_cast<FixtureRegistry*>(opaque);
    registry->requested.emplace_back(name);
    return quelt::load_registered_module(ctx, name, &registry->table);
  }
};

struct EntryRun {
  quelt::Outcome outcome;
  std::string line;
  std::string error;  // the last exception reported by the engine
};

EntryRun run_entry(FixtureRegistry& registry, const std::string& entry_source) {
  EntryRun result{};
  quelt::EngineOptions options;
  options.module_loader = FixtureRegistry::load;
  options.loader_opaque = &registry;
  // Each report overwrites error, so only the last exception is kept.
  options.report_exception = [&result](JSContext* ctx, JSValueConst error) {
    result.error = quelt::test::describe_error(ctx, error);
  };
  const std::string shims = quelt::test::repository_file("quelt/native-shims.js");
  quelt::HostState state;
  quelt::HeapBytes request;
  // No request bytes, size zero and no request error: the entry runs against an empty request with
  // the default deadline.
  result.outcome = quelt::run_engine(state, request, 0, nullptr, options,
                                     quelt::Unit::source(shims, "quelt/native-shims.js"),
                                     quelt::Unit::source(entry_source, "quelt/native-entry.mjs"));
  if (result.outcome == quelt::Outcome::Response) {
    result.line.assign(reinterpret_cast<const char*>(state.candidate.get()), state.candidate_size);
  }
  return result;
}

TEST(Registry, LoadsEachRegisteredModuleOnceAndSharesIt) {
  FixtureRegistry registry;
  // The compiler unit is reached four ways: directly, through the runtime's re-export, through the
  // project's import and by a relative name from the entry. One load and four identical tokens
  // mean a single shared instance.
  const EntryRun run = run_entry(registry,
                                 "import { token } from 'quelt/compiler.mjs';"
                                 "import { runtimeToken } from 'quelt/runtime.mjs';"
                                 "import { projectToken } from 'quelt/project.mjs';"
                                 "import { token as relative } from './compiler.mjs';"
                                 "__queltEmit(JSON.stringify([globalThis.compilerLoads, token === runtimeToken,"
                                 " token === projectToken, token === relative]) + '\\n');");
  EXPECT_EQ(run.outcome, quelt::Outcome::Response) << run.error;
  EXPECT_EQ(run.line, "[1,true,true,true]\n");
}

TEST(Registry, DynamicImportsReadAUnitOnlyWhenFirstImported) {
  // Nothing of the library units is read before the first import; then each
  // unit is read once, whether it is imported dynamically or by another unit.
  FixtureRegistry registry;
  const EntryRun run = run_entry(registry,
                                 "const before = globalThis.compilerLoads ?? 0;"
                                 "const runtime = await import('quelt/runtime.mjs');"
                                 "const compiler = await import('quelt/compiler.mjs');"
                                 "const again = await import('./compiler.mjs');"
                                 "const project = await import('quelt/project.mjs');"
                                 "__queltEmit(JSON.stringify([before, globalThis.compilerLoads,"
                                 " runtime.runtimeToken === compiler.token, again === compiler,"
                                 " project.projectToken === compiler.token]) + '\\n');");
  EXPECT_EQ(run.outcome, quelt::Outcome::Response) << run.error;
  EXPECT_EQ(run.line, "[0,1,true,true,true]\n");
  // Only three names reach the loader, although the compiler is imported dynamically, by the
  // runtime unit and by a relative name, so the engine asks once per resolved name.
  const std::vector<std::string> order = {"quelt/runtime.mjs", "quelt/compiler.mjs", "quelt/project.mjs"};
  EXPECT_EQ(registry.requested, order);

  FixtureRegistry unused;
  // An import() that never runs never reaches the loader, so an unused unit is never read.
  const EntryRun refused = run_entry(unused, "if (false) await import('quelt/runtime.mjs'); __queltEmit('no\\n');");
  EXPECT_EQ(refused.line, "no\n");
  EXPECT_TRUE(unused.requested.empty());
}

TEST(Registry, RefusesNamesOutsideTheTable) {
  // Each name is close to a registered one: another file, no extension, the shims' own name,
  // different case, a trailing space, a trailing slash. Only the exact resolved name matches.
  for (const char* name : {"quelt/lexer.mjs", "quelt/compiler", "quelt/native-shims.js", "Quelt/compiler.mjs",
                           "quelt/compiler.mjs ", "./runtime.mjs/"}) {
    FixtureRegistry registry;
    const EntryRun run = run_entry(registry, std::string("import '") + name + "'; __queltEmit('x\\n');");
    // A failed static import stops the entry before it can emit, so the run is a HostFailure.
    EXPECT_EQ(run.outcome, quelt::Outcome::HostFailure) << name;
    EXPECT_EQ(run.error, "ReferenceError: Unregistered module") << name;
  }
}

TEST(Registry, DynamicImportOfAnUnknownNameRejectsInsideTheScript) {
  FixtureRegistry registry;
  // A dynamic import of an unknown name instead rejects its promise, which the script catches and
  // answers with.
  const EntryRun run = run_entry(registry,
                                 "let seen; try { await import('quelt/other.mjs'); } catch (e) {"
                                 " seen = e.name + ': ' + e.message; } __queltEmit(seen + '\\n');");
  EXPECT_EQ(run.outcome, quelt::Outcome::Response) << run.error;
  EXPECT_EQ(run.line, "ReferenceError: Unregistered module\n");
}

TEST(Registry, RefusesBytecodeThatIsNotAModule) {
  // Compiled as a global script (the false argument), so the bytes are valid bytecode but not a
  // module.
  FixtureRegistry registry(compile_bytecode("1 + 1", "quelt/runtime.mjs", false));
  const EntryRun run = run_entry(registry, "import 'quelt/runtime.mjs'; __queltEmit('x\\n');");
  EXPECT_EQ(run.outcome, quelt::Outcome::HostFailure);
  EXPECT_EQ(run.error, "TypeError: Module");
}

TEST(Registry, UnreadableBytecodeFailsTheImport) {
  // Bytes that do not form bytecode; only the presence of an error is checked, not its text.
  const std::vector<std::uint8_t> garbage = {0xFF, 0x00, 0x12};
  FixtureRegistry registry(garbage);
  const EntryRun run = run_entry(registry, "import 'quelt/runtime.mjs'; __queltEmit('x\\n');");
  EXPECT_EQ(run.outcome, quelt::Outcome::HostFailure);
  EXPECT_FALSE(run.error.empty());
}

}  // namespace
