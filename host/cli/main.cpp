// quelt: the developer CLI. Sets the engine up as quelt-native does (same
// limits, bindings, shims and embedded library units), adds the CLI's own
// file and stream functions, and runs the CLI unit on the arguments; the
// unit chooses the exit status.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_io.hpp"
#include "cli_registry.hpp"
#include "clock.hpp"
#include "engine.hpp"
#include "registry.hpp"
#include "stack.hpp"
#include "units.hpp"

extern const std::uint8_t quelt_cli[];
extern const std::size_t quelt_cli_size;

namespace {

// Exit status when the CLI unit itself could not run to its end.
constexpr int kInternalFailure = 70;
// A run's own deadline is at most one day (the budget's bound); the host's
// deadline only has to stay out of its way.
constexpr double kCliDeadlineMs = 86400000.0 + 60000.0;

void report(JSContext* ctx, JSValueConst error) {
  const char* text = JS_ToCString(ctx, error);
  std::fprintf(stderr, "quelt: internal failure: %s\n", text != nullptr ? text : "(unprintable exception)");
  if (text != nullptr) JS_FreeCString(ctx, text);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);

  quelt::HostState state;
  state.deadline_ms = kCliDeadlineMs;
  state.started = quelt::monotonic_ms();
  quelt::cli::CliState cli;

  quelt::EngineOptions options;
  options.module_loader = quelt::load_registered_module;
  options.loader_opaque = const_cast<quelt::ModuleTable*>(&quelt::cli::cli_module_table());
  options.stack_limit = quelt::reserve_stack(quelt::kStackLimit);
  options.report_exception = report;
  const quelt::Unit shims = quelt::Unit::bytecode(quelt_shims, quelt_shims_size, "quelt/native-shims.js");
  const quelt::Unit unit = quelt::Unit::bytecode(quelt_cli, quelt_cli_size, "quelt/cli.mjs");

  bool settled = false;
  {
    quelt::Engine engine(state, options);
    if (engine.ok()) {
      static const std::uint8_t empty = 0;
      settled = engine.define_request_globals(&empty, 0, nullptr) && engine.define_bindings() &&
                quelt::cli::define_cli_functions(engine.context(), engine.global(), args, cli) &&
                engine.evaluate_shims(shims) && engine.start_entry(unit) && engine.run_job_loop(false);
      if (JS_HasException(engine.context())) engine.drop_exception();
    }
  }
  std::fflush(stdout);
  if (state.interrupted) std::fprintf(stderr, "quelt: stopped after %.0f ms\n", kCliDeadlineMs);
  if (!settled || !cli.finished) {
    if (!state.interrupted) std::fprintf(stderr, "quelt: internal failure\n");
    return kInternalFailure;
  }
  return cli.exit_status;
}
