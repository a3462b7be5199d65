/*
 * Drives run_engine directly, without a child process, and checks the Outcome, the retained
 * response line and the interrupted flag for entry modules that emit, throw, wait, loop or exhaust
 * memory. Each case goes through run, which builds a fresh HostState and request buffer,
 * classifies the request the way the host does, and times the engine call. Timers, the job queue,
 * the deadline, the request globals and the memory and stack limits are each judged by what a
 * script can observe or by the outcome alone. The last test pins the exact text of the host's
 * error envelope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clock.hpp"
#include "engine_fixture.hpp"
#include "envelope.hpp"
#include "registry.hpp"

namespace {

// What one run yields: line is filled only for a Response outcome, interrupted copies HostState's
// flag after the run, and elapsed_ms covers run_engine alone, not the request setup.
struct EntryOutcome {
  quelt::Outcome outcome;
  std::string line;
  bool interrupted;
  double elapsed_ms;
};

const quelt::ModuleTable kEmptyTable{nullptr, 0};

// Runs one entry module source under the repository's shims, or under shims_override, with the
// given deadline in ms. The request is passed as raw bytes, so embedded NULs and non-UTF-8 bytes
// reach classify_request unchanged.
EntryOutcome run(const std::string& entry, double deadline_ms = 2000, const std::string& request = "",
        const std::string* shims_override = nullptr) {
  // Read once and reused by every later call in the process.
  static const std::string shims = quelt::test::repository_file("quelt/native-shims.js");
  quelt::EngineOptions options;
  options.module_loader = quelt::load_registered_module;
  options.loader_opaque = const_cast<quelt::ModuleTable*>(&kEmptyTable);
  quelt::HostState state;
  state.deadline_ms = deadline_ms;
  // One byte more than the request keeps the allocation size non-zero when the request is empty;
  // that extra byte is never written.
  quelt::HeapBytes buffer(static_cast<std::uint8_t*>(std::malloc(request.size() + 1)));
  std::memcpy(buffer.get(), request.data(), request.size());
  // A null result means the bytes are accepted; otherwise the returned code is handed to the
  // engine, which a script sees as __queltRequestError (see RequestGlobalsReachTheEntry).
  const char* request_error = quelt::classify_request(buffer.get(), request.size());
  const double before = quelt::monotonic_ms();
  EntryOutcome result{};
  result.outcome = quelt::run_engine(state, buffer, request.size(), request_error, options,
                                     quelt::Unit::source(shims_override ? *shims_override : shims, "shims.js"),
                                     quelt::Unit::source(entry, "quelt/native-entry.mjs"));
  result.elapsed_ms = quelt::monotonic_ms() - before;
  result.interrupted = state.interrupted;
  EXPECT_EQ(buffer, nullptr) << "the request buffer is released once the globals exist";
  if (result.outcome == quelt::Outcome::Response) {
    // The candidate is read only on Response: a script can emit and then fail, and that emitted
    // text must not count as an answer.
    result.line.assign(reinterpret_cast<const char*>(state.candidate.get()), state.candidate_size);
  }
  return result;
}

TEST(JobLoop, OutcomeOfTheEntryModule) {
  struct Case {
    const char* label;
    const char* entry;
    quelt::Outcome outcome;
    const char* line;
  };
  // The cases show that an emit counts only when nothing throws afterwards, whether in the module,
  // a later job or a timer callback. Finishing without any emit, or failing to parse, also ends as
  // HostFailure with no line.
  const Case cases[] = {
      {"emits synchronously", "__queltEmit('ok\\n');", quelt::Outcome::Response, "ok\n"},
      {"emits after awaiting", "await null; await Promise.resolve(); __queltEmit('later\\n');",
       quelt::Outcome::Response, "later\n"},
      {"emits from a timer",
       "await new Promise((resolve) => setTimeout(() => { __queltEmit('timer\\n'); resolve(); }, 5));",
       quelt::Outcome::Response, "timer\n"},
      {"emits from a job queued after the last await",
       "Promise.resolve().then(() => Promise.resolve()).then(() => __queltEmit('queued\\n'));",
       quelt::Outcome::Response, "queued\n"},
      {"completes without emitting", "const x = 1;", quelt::Outcome::HostFailure, ""},
      {"throws before emitting", "throw new Error('boom');", quelt::Outcome::HostFailure, ""},
      {"emits and then throws", "__queltEmit('discarded\\n'); await null; throw new Error('late');",
       quelt::Outcome::HostFailure, ""},
      {"a timer callback throws",
       "setTimeout(() => { throw new Error('in timer'); }, 0); await new Promise((r) => setTimeout(r, 20));"
       "__queltEmit('never\\n');",
       quelt::Outcome::HostFailure, ""},
      {"does not parse", "import {", quelt::Outcome::HostFailure, ""},
  };
  for (const Case& c : cases) {
    const EntryOutcome result = run(c.entry);
    EXPECT_EQ(result.outcome, c.outcome) << c.label;
    EXPECT_EQ(result.line, c.line) << c.label;
    EXPECT_FALSE(result.interrupted) << c.label;
  }
}

TEST(JobLoop, TimersFireInInsertionOrderAndNeverSynchronously) {
  // The zero-delay timer was set second but fires before the 10 ms one, and both fire after the
  // synchronous push; the 30 ms wait keeps the module alive until they have run.
  const EntryOutcome result = run(
      "const seen = [];"
      "setTimeout(() => seen.push('late-deadline-set-first'), 10);"
      "setTimeout(() => seen.push('zero'), 0);"
      "seen.push('sync');"
      "await new Promise((resolve) => setTimeout(resolve, 30));"
      "__queltEmit(JSON.stringify(seen) + '\\n');");
  ASSERT_EQ(result.outcome, quelt::Outcome::Response);
  EXPECT_EQ(result.line, "[\"sync\",\"zero\",\"late-deadline-set-first\"]\n");
}

TEST(JobLoop, ShimFailuresEndInTheHostEnvelope) {
  const std::string throwing = "throw new Error('shims');";
  const std::string without_flush = "globalThis.x = 1;";
  const std::string not_callable = "globalThis.__queltFlushTimers = 1;";
  // The three shim texts leave __queltFlushTimers undefined after a throw, never define it, or
  // make it a number. In every one the entry still emits, yet the run is a HostFailure.
  for (const std::string* shims : {&throwing, &without_flush, &not_callable}) {
    const EntryOutcome result = run("__queltEmit('ok\\n');", 2000, "", shims);
    EXPECT_EQ(result.outcome, quelt::Outcome::HostFailure) << *shims;
    EXPECT_EQ(result.line, "") << *shims;
  }
}

TEST(JobLoop, RequestGlobalsReachTheEntry) {
  struct Case {
    std::string request;
    const char* line;
  };
  const Case cases[] = {
      {"", "[\"\",null]\n"},
      {std::string("a\0b", 3), "[\"a\\u0000b\",null]\n"},
      {"\xC3\xA9", "[\"\xC3\xA9\",null]\n"},
      {"\xED\xA0\x80", "[\"\",\"NATIVE_REQUEST\"]\n"},
      {std::string(16777217, 'a'), "[\"\",\"NATIVE_TRANSPORT_LIMIT\"]\n"},
  };
  for (const Case& c : cases) {
    const EntryOutcome result = run("__queltEmit(JSON.stringify([__queltRaw, __queltRequestError]) + '\\n');", 2000, c.request);
    ASSERT_EQ(result.outcome, quelt::Outcome::Response);
    EXPECT_EQ(result.line, c.line) << c.request.size();
  }
  const EntryOutcome exact = run("__queltEmit(String(__queltRaw.length) + ' ' + __queltRequestError + '\\n');", 2000,
                        std::string(16777216, 'a'));
  EXPECT_EQ(exact.line, "16777216 null\n");
}

TEST(Deadline, FiresOnWaitingAndOnRunningScripts) {
  struct Case {
    const char* label;
    const char* entry;
  };
  // Each case either waits with nothing left to run or keeps a script running; both must end as
  // Timeout, with interrupted set and no earlier than the 150 ms deadline. The nested try/catch
  // shows the interruption cannot be caught, and the early emit shows that a retained line does
  // not turn a timeout into a Response.
  const Case cases[] = {
      {"waits on a promise that never settles", "await new Promise(() => {});"},
      {"waits on a long timer", "await new Promise((r) => setTimeout(r, 60000)); __queltEmit('late\\n');"},
      {"runs an endless loop", "for (;;) {}"},
      {"loops inside a job", "await null; for (;;) {}"},
      {"cannot catch the interruption", "for (;;) { try { for (;;) {} } catch (e) {} }"},
      {"emits and then keeps waiting", "__queltEmit('early\\n'); await new Promise(() => {});"},
  };
  for (const Case& c : cases) {
    const EntryOutcome result = run(c.entry, 150);
    EXPECT_EQ(result.outcome, quelt::Outcome::Timeout) << c.label;
    EXPECT_TRUE(result.interrupted) << c.label;
    EXPECT_GE(result.elapsed_ms, 150) << c.label;
    // Only that the run ends: the bound leaves room for a loaded machine.
    EXPECT_LT(result.elapsed_ms, 10000) << c.label;
  }
}

TEST(Deadline, CheckComparesElapsedTimeWithTheLimit) {
  // With the deadline HostState has by default, 19,990 ms elapsed is still inside and 20,001 ms is
  // past, so the limit lies between them. A passed check sets interrupted, and restarting the
  // clock afterwards makes the check false again.
  quelt::HostState state;
  state.started = quelt::monotonic_ms();
  EXPECT_FALSE(quelt::deadline_passed(state));
  EXPECT_FALSE(state.interrupted);
  state.started = quelt::monotonic_ms() - 19990;
  EXPECT_FALSE(quelt::deadline_passed(state));
  state.started = quelt::monotonic_ms() - 20001;
  EXPECT_TRUE(quelt::deadline_passed(state));
  EXPECT_TRUE(state.interrupted);
  state.started = quelt::monotonic_ms();
  EXPECT_FALSE(quelt::deadline_passed(state));
  EXPECT_TRUE(state.interrupted) << "the flag is never cleared";
}

// The real 20,000 ms limit, once: an entry waiting on a one-minute timer.
TEST(Deadline, ProductLimitIsTwentySeconds) {
  // The 60 s timer outlasts kDeadlineMs, so only the deadline can end this run.
  const EntryOutcome result = run("await new Promise((r) => setTimeout(r, 60000)); __queltEmit('late\\n');", quelt::kDeadlineMs);
  EXPECT_EQ(result.outcome, quelt::Outcome::Timeout);
  EXPECT_GE(result.elapsed_ms, 20000);
  EXPECT_LT(result.elapsed_ms, 30000);  // generous for a loaded machine
}

TEST(Limits, StackOverflowAndMemoryLimitAreScriptErrors) {
  // Unbounded recursion raises a catchable InternalError instead of ending the run. The 20,000 ms
  // deadline keeps the time limit from deciding the case first.
  const EntryOutcome deep = run(
      "let seen; function f(n) { return f(n + 1) + 1; } try { f(0); } catch (e) { seen = e.name + ': ' + e.message; }"
      "__queltEmit(seen + '\\n');",
      20000);
  EXPECT_EQ(deep.line, "InternalError: stack overflow\n");
  // Each iteration keeps another array of 1e6 doubles until the memory limit is hit inside the
  // try, which catches it like any other error.
  const EntryOutcome big = run(
      "let seen; try { const a = []; for (;;) a.push(new Array(1e6).fill(1.5)); } catch (e) { seen = String(e); }"
      "__queltEmit(seen + '\\n');",
      20000);
  EXPECT_EQ(big.line, "InternalError: out of memory\n");
}

// Allocation up to the limit behaves the same on the host's allocator
// (release, UBSan) and on the engine's own (ASan): well below it a script
// runs normally, and running out that no script catches ends in the host's
// failure envelope, not in a crash or a timeout, wherever it happens.
TEST(Limits, MemoryExhaustionOutsideAScriptCatchIsAHostFailure) {
  // Every array stays reachable through kept, so no collection can free room and the loop ends
  // only at the memory limit.
  const std::string fill = "const kept = []; for (;;) kept.push(new Array(1e6).fill(1.5));";
  struct Case {
    const char* label;
    std::string entry;
    quelt::Outcome outcome;
    const char* line;
  };
  // Only the first case stays under the limit and answers. The rest run out at the top level, in a
  // job, in a timer callback, after an emit, or through many small objects instead of large
  // arrays, and each must end as HostFailure without setting interrupted.
  const Case cases[] = {
      {"uses 160 MB and answers",
       "const kept = []; for (let i = 0; i < 10; i++) kept.push(new Array(1e6).fill(i + 0.5));"
       "__queltEmit(kept.length + '\\n');",
       quelt::Outcome::Response, "10\n"},
      {"at the top level", fill + "__queltEmit('never\\n');", quelt::Outcome::HostFailure, ""},
      {"inside a job", "await null; " + fill, quelt::Outcome::HostFailure, ""},
      {"inside a timer callback", "setTimeout(() => { " + fill + " }, 0); await new Promise(() => {});",
       quelt::Outcome::HostFailure, ""},
      {"after the response was retained", "__queltEmit('early\\n'); await null; " + fill,
       quelt::Outcome::HostFailure, ""},
      {"in many small objects", "const kept = []; for (let i = 0; ; i++) kept.push({ i });",
       quelt::Outcome::HostFailure, ""},
  };
  for (const Case& c : cases) {
    const EntryOutcome result = run(c.entry, 600000);  // not about time: slow builds on busy machines
    EXPECT_EQ(result.outcome, c.outcome) << c.label;
    EXPECT_EQ(result.line, c.line) << c.label;
    EXPECT_FALSE(result.interrupted) << c.label;
  }
}

TEST(Envelope, FixedTextWithCodeAndPhase) {
  std::string line;
  ASSERT_TRUE(quelt::format_envelope("NATIVE_TIMEOUT", "host", line));
  // One line of fixed keys in which only code and phase are substituted; location is null and a
  // line feed ends it.
  EXPECT_EQ(line,
            "{\"format\":\"quelt-native-project-json-v1\",\"status\":\"error\","
            "\"profile\":\"closed-pure-native-project-macos-v1\","
            "\"error\":{\"code\":\"NATIVE_TIMEOUT\",\"phase\":\"host\",\"location\":null}}\n");
  // A code this long is refused with false instead of being formatted.
  EXPECT_FALSE(quelt::format_envelope(std::string(300, 'X').c_str(), "host", line));
}

}  // namespace
