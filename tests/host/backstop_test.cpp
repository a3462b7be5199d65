// The hard deadline: the backstop answers NATIVE_TIMEOUT when the engine is
// stuck inside one long native call, and never adds a second line after the
// normal path has begun writing. Each case runs in a child process whose
// standard output is a pipe.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "answer.hpp"
#include "backstop.hpp"
#include "clock.hpp"
#include "engine_fixture.hpp"
#include "envelope.hpp"
#include "registry.hpp"

namespace {

struct Child {
  int status = -1;  // exit status, or -1 when it had to be killed
  std::string out;
};

// Runs `body` in a child process with standard output on a pipe (whose read
// end is closed at once when `close_output`) and collects what it writes.
// The child is killed when it is still running after `limit_ms`, which is
// far beyond what any case needs.
Child run_child(const std::function<int()>& body, bool close_output = false, int limit_ms = 30000) {
  int out[2];
  if (pipe(out) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    _exit(body());
  }
  close(out[1]);
  if (close_output) close(out[0]);
  Child child;
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < limit_ms && done != pid; waited += 10) {
    done = waitpid(pid, &status, WNOHANG);
    if (done != pid) usleep(10000);
  }
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    child.status = WEXITSTATUS(status);
  }
  if (!close_output) {
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) child.out.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
  }
  return child;
}

std::string envelope(const char* code) {
  std::string line;
  quelt::format_envelope(code, "host", line);
  return line;
}

// A module loader that never returns when asked for quelt/stuck.mjs: a
// native call the interrupt handler cannot reach.
JSModuleDef* stuck_loader(JSContext* ctx, const char* name, void* opaque) {
  if (std::strcmp(name, "quelt/stuck.mjs") == 0) {
    for (;;) pause();
  }
  return quelt::load_registered_module(ctx, name, opaque);
}

const quelt::ModuleTable kEmptyTable{nullptr, 0};

// answer_request as quelt-native calls it, with the units from source, the
// given deadline, and `then` run if it returns (builds with the full
// teardown return; the others end the process once the line is out).
int answer(const std::string& entry, double deadline_ms, const std::function<void()>& then = {}) {
  static const std::string shims = quelt::test::repository_file("quelt/native-shims.js");
  quelt::HostState state;
  state.deadline_ms = deadline_ms;
  quelt::EngineOptions options;
  options.module_loader = stuck_loader;
  options.loader_opaque = const_cast<quelt::ModuleTable*>(&kEmptyTable);
  quelt::HeapBytes request;
  const int status = quelt::answer_request(state, request, 0, nullptr, options,
                                           quelt::Unit::source(shims, "quelt/native-shims.js"),
                                           quelt::Unit::source(entry, "quelt/native-entry.mjs"));
  if (then) then();
  return status;
}

TEST(Backstop, AnswersWhileTheEngineIsInsideOneLongNativeCall) {
  struct Case {
    const char* label;
    const char* entry;
  };
  const Case cases[] = {
      {"a native call that never returns", "await import('quelt/stuck.mjs'); __queltEmit('late\\n');"},
      // About 100 MB of JSON from 2^24 shared leaves: many seconds inside
      // JSON.stringify, which never calls the interrupt handler.
      {"JSON.stringify of a deep shared chain",
       "let a = [1]; for (let i = 0; i < 24; i++) a = [a, a]; __queltEmit(JSON.stringify(a).length + '\\n');"},
  };
  for (const Case& c : cases) {
    const double before = quelt::monotonic_ms();
    const Child child = run_child([&] { return answer(c.entry, 100); });
    const double elapsed = quelt::monotonic_ms() - before;
    EXPECT_EQ(child.status, 0) << c.label;
    EXPECT_EQ(child.out, envelope("NATIVE_TIMEOUT")) << c.label;
    // The backstop fires 1.1 s after the start; the call alone would take
    // much longer, or forever. The bound leaves room for a loaded machine.
    EXPECT_LT(elapsed, 30000) << c.label;
  }
}

TEST(Backstop, NormalPathWritesTheOnlyLine) {
  struct Case {
    const char* label;
    const char* entry;
    std::string line;
  };
  const Case cases[] = {
      {"a response", "__queltEmit('ok\\n');", "ok\n"},
      {"the deadline in a script loop", "for (;;) {}", envelope("NATIVE_TIMEOUT")},
      {"a failure", "throw new Error('x');", envelope("NATIVE_HOST_FAILURE")},
  };
  for (const Case& c : cases) {
    // Builds that tear the engine down come back here: staying past the
    // backstop's time (2 s after the start) must not add its line.
    const Child child = run_child([&] { return answer(c.entry, 1000, [] { usleep(2500000); }); });
    EXPECT_EQ(child.status, 0) << c.label;
    EXPECT_EQ(child.out, c.line) << c.label;
  }
}

TEST(Backstop, ClaimedOutputKeepsTheBackstopQuiet) {
  // The timer expires while the claimed line is still to be written.
  const Child child = run_child([] {
    quelt::arm_backstop(20, STDOUT_FILENO, "NATIVE_TIMEOUT");
    quelt::claim_output();
    usleep(300000);
    const std::string line = "response\n";
    return quelt::write_all(stdout, line.data(), line.size()) ? 0 : 1;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "response\n");
}

TEST(Backstop, ExitStatusOneWhenTheLineCannotBeWritten) {
  const Child unread = run_child(
      [] {
        quelt::arm_backstop(20, STDOUT_FILENO, "NATIVE_TIMEOUT");
        for (;;) pause();
        return 3;
      },
      true);
  EXPECT_EQ(unread.status, 1);
}

TEST(Backstop, RefusesAnEnvelopeThatDoesNotFit) {
  EXPECT_FALSE(quelt::arm_backstop(20, STDOUT_FILENO, std::string(400, 'X').c_str()));
  EXPECT_FALSE(quelt::arm_backstop(0, STDOUT_FILENO, "NATIVE_TIMEOUT"));
}

}  // namespace
