/*
 * Prepares the timeout line ahead of time and schedules it with a one-shot real-time timer.
 * arm_backstop formats the line into the static buffer and records its length and target
 * descriptor. Only then does it install the handler and start the timer. claim_output later blocks
 * SIGALRM so the handler cannot run.
 */
#include "backstop.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "envelope.hpp"

namespace quelt {

namespace {

// Filled before the timer is armed, only read by the handler.
char backstop_line[kEnvelopeBufferSize];
std::size_t backstop_size = 0;
int backstop_fd = -1;

// Loops over partial writes and retries on EINTR. It stops on any other error or a zero-byte
// write, and exits 1 unless every byte went out.
void write_line_and_exit(int) {
  std::size_t done = 0;
  while (done < backstop_size) {
    const ssize_t n = write(backstop_fd, backstop_line + done, backstop_size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  _exit(done == backstop_size ? 0 : 1);
}

sigset_t alarm_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  return set;
}

}  // namespace

bool arm_backstop(double after_ms, int fd, const char* code) noexcept {
  const int length = std::snprintf(backstop_line, sizeof backstop_line, kEnvelopeFormat, code, "host");
  // A negative, zero or NaN delay is refused, and so is a line that would not fit whole in the
  // buffer.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof backstop_line || !(after_ms > 0)) return false;
  backstop_size = static_cast<std::size_t>(length);
  backstop_fd = fd;

  struct sigaction action {};
  action.sa_handler = write_line_and_exit;
  sigfillset(&action.sa_mask);  // nothing else runs inside the handler
  if (sigaction(SIGALRM, &action, nullptr) != 0) return false;
  const sigset_t set = alarm_set();
  // Unblocks SIGALRM in case an earlier claim_output or the caller left it blocked.
  if (sigprocmask(SIG_UNBLOCK, &set, nullptr) != 0) return false;

  // Fractions of a millisecond are dropped: 2500.7 ms becomes 2 s and 500000 µs.
  const auto whole_ms = static_cast<long long>(after_ms);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(whole_ms / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>((whole_ms % 1000) * 1000);
  // An all-zero it_value would disarm the timer, so a delay such as 0.4 ms, which truncates to
  // zero, fires after 1 µs instead.
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  return setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

// Nothing unblocks the signal again, and an expiry that is already pending stays pending and never
// runs the handler.
void claim_output() noexcept {
  const sigset_t set = alarm_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace quelt
