// Times a client program from the outside, the same way whichever client it
// is (bench/client/run.sh): the whole run, and the part of it after the first
// file appears in a folder. A download client creates its output file when
// the server has announced the length, which is after the server's export:
// what follows is the transfer alone, however long the export took.
//
//   velmor_bench_client_stopwatch FOLDER PROGRAM [ARGUMENTS...]
//       prints "whole_ms W after_file_ms A" (A is -1 when no file appeared)
//       and ends with the program's status
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velmor_bench_client_stopwatch FOLDER PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, argv[1], IN_CREATE) < 0) {
    std::perror("inotify");
    return 2;
  }
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  if (::posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::perror("posix_spawn");
    return 2;
  }
  // The end is taken the moment the program ends, by a thread that waits
  // for nothing else.
  std::atomic<bool> ended{false};
  Clock::time_point end;
  int status = 0;
  std::thread waiter([&] {
    ::waitpid(child, &status, 0);
    end = Clock::now();
    ended = true;
  });
  std::optional<Clock::time_point> fileAppeared;
  char events[4096];
  while (!ended && !fileAppeared) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 5) > 0 && ::read(watch, events, sizeof events) > 0) fileAppeared = Clock::now();
  }
  waiter.join();
  std::printf("whole_ms %.3f after_file_ms %.3f\n", Milliseconds(end - start),
              fileAppeared ? Milliseconds(end - *fileAppeared) : -1.0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
