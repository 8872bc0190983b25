// A program of ours started as a user starts it: in a folder of the test's
// choosing, with its standard output and error read back by the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

class ChildProcess {
 public:
  // Starts program with arguments in workingFolder; extraEnvironment entries
  // are added to (or replace) the test's own environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
               const std::map<std::string, std::string>& extraEnvironment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for a line on standard output (or error) that contains the text;
  // returns the line, or std::nullopt on timeout or when the program ends.
  std::optional<std::string> WaitForOutputLine(const std::string& contains,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<std::string> WaitForErrorLine(const std::string& contains,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads what the program has written so far, without waiting.
  void ReadAvailable();
  // Everything read from each stream so far.
  const std::string& Output() const { return out_.text; }
  const std::string& Errors() const { return err_.text; }

  void Signal(int signal);
  // The exit code once the program has ended, or std::nullopt on timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t Pid() const { return pid_; }

 private:
  struct Stream {
    int fd = -1;
    std::string text;
    std::size_t scanned = 0;  // lines before this offset were looked at
  };
  std::optional<std::string> WaitForLine(Stream& stream, const std::string& contains,
                                         std::chrono::milliseconds timeout);
  void Drain(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  Stream out_;
  Stream err_;
};

}  // namespace velmor::test
