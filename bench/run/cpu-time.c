/* Runs one command with standard input and output redirected to files and
 * prints what the kernel accounted to it, on one line:
 *   user_us sys_us max_rss_kib wall_us exit_status
 * (user and system CPU time in microseconds, peak resident set size in KiB,
 * wall-clock time in microseconds, the exit status or 128 + signal).
 *
 *   cpu-time INPUT OUTPUT PROGRAM [ARGUMENTS...]
 *
 * /usr/bin/time prints CPU times in hundredths of a second, too coarse for
 * processes that live a few milliseconds; wait4 gives microseconds. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long micros(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: cpu-time INPUT OUTPUT PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    perror("cpu-time: open");
    return 2;
  }
  long long start = now_us();
  pid_t child = fork();
  if (child < 0) {
    perror("cpu-time: fork");
    return 2;
  }
  if (child == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    execv(argv[3], argv + 3);
    perror("cpu-time: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("cpu-time: wait4");
    return 2;
  }
  long long wall = now_us() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%lld %lld %ld %lld %d\n", micros(usage.ru_utime), micros(usage.ru_stime), usage.ru_maxrss, wall, code);
  return 0;
}
