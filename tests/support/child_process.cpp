/*
 * Forks and runs a program with both its output streams on pipes, and collects what comes through
 * them in two growing buffers. Drain is the one place that reads the pipes; the line waits,
 * ReadAvailable and WaitForExit call it in short steps, so output gathered during one wait is
 * there for the next. The exit code is stored once the process has been reaped, and from then on
 * its pid is no longer signalled or waited for.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmor::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workingFolder,
                           const std::map<std::string, std::string>& extraEnvironment) {
  int outPipe[2];
  int errPipe[2];
  // The close-on-exec flag keeps the four pipe ends out of the new program; the copies that dup2
  // makes below don't carry the flag, so its standard output and error stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited entry whose name is overridden is left out, so each override appears once: with
    // TZ=UTC inherited and TZ set in extraEnvironment, only the latter is passed.
    if (extraEnvironment.count(name) == 0) environment.push_back(entry);
  }
  for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers refer into the strings of environment, which must not grow or change from here
  // until execve.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // The folder is changed before execve, so a relative program path is resolved from
    // workingFolder. Exit code 126 means the folder could not be entered, 127 that the program
    // could not be started.
    if (::chdir(workingFolder.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  out_.fd = outPipe[0];
  err_.fd = errPipe[0];
}

ChildProcess::~ChildProcess() {
  // A stored exit code means the process is already reaped, and its pid may by now belong to
  // another one.
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_.fd >= 0) ::close(out_.fd);
  if (err_.fd >= 0) ::close(err_.fd);
}

void ChildProcess::Drain(std::chrono::milliseconds wait) {
  pollfd fds[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
  // Returns with nothing read on a timeout or a failed poll. A descriptor of -1 is ignored by
  // poll, and its revents stay 0.
  if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
  Stream* streams[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[4096];
    // One read per ready stream, so at most 4096 bytes of each are taken per call; at the end of a
    // stream read gives 0 and the text stays as it is.
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) streams[i]->text.append(buffer, static_cast<std::size_t>(n));
  }
}

void ChildProcess::ReadAvailable() {
  for (;;) {
    const std::size_t before = out_.text.size() + err_.text.size();
    Drain(std::chrono::milliseconds(0));
    // A pass that adds nothing ends the loop: 10000 waiting bytes take reads of 4096, 4096 and
    // 1808, then one empty pass.
    if (out_.text.size() + err_.text.size() == before) return;
  }
}

std::optional<std::string> ChildProcess::WaitForLine(Stream& stream, const std::string& contains,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looks at complete lines only; a partial last line waits for its newline. With "a\nready\n"
    // and scanned at 0, "a" moves scanned to 2 and "ready" to 8. Lines passed over are not offered
    // to a later call, so waits must follow the order of the output.
    for (std::size_t end; (end = stream.text.find('\n', stream.scanned)) != std::string::npos;) {
      const std::string line = stream.text.substr(stream.scanned, end - stream.scanned);
      stream.scanned = end + 1;
      if (line.find(contains) != std::string::npos) return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    Drain(std::min(left, std::chrono::milliseconds(50)));
  }
}

std::optional<std::string> ChildProcess::WaitForOutputLine(const std::string& contains,
                                                           std::chrono::milliseconds timeout) {
  return WaitForLine(out_, contains, timeout);
}

std::optional<std::string> ChildProcess::WaitForErrorLine(const std::string& contains,
                                                          std::chrono::milliseconds timeout) {
  return WaitForLine(err_, contains, timeout);
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An end by signal is reported as a shell does: SIGKILL, number 9, gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Reading while waiting keeps the program from blocking on a full pipe, which would stop it
    // from ever exiting.
    Drain(std::chrono::milliseconds(20));
  }
  Drain(std::chrono::milliseconds(0));
  return exitCode_;
}

}  // namespace velmor::test
