// A program of ours started as a user starts it under Windows: a process in a
// working folder of the test's choosing, its windows found by class and
// caption, its history list read from the outside.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::ui::gui_test {

class ProgramProcess {
 public:
  ProgramProcess(const std::u16string& program, const std::u16string& workingFolder);
  // A command line as the system starts one that it keeps (the log-on Run
  // value): the program's name found by the command line's own rules.
  struct CommandLine {
    std::u16string text;
  };
  ProgramProcess(const CommandLine& commandLine, const std::u16string& workingFolder);
  // Ends the program if it is still running.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool Started() const { return info_.hProcess != nullptr; }

  // Until the program first waits for input with nothing left to do: its
  // main window is set up, and the dialog's loop has shown it.
  bool WaitForInputIdle() const;

  // The exit code once the process has ended within the wait.
  std::optional<DWORD> WaitForExit(DWORD milliseconds = 10000) const;

  // The process's top-level window of this class (and caption), shown or not;
  // nullptr when none comes within the wait.
  HWND Window(const wchar_t* className, const wchar_t* caption = nullptr) const;
  // The main window, by its caption.
  HWND MainWindow() const;

  // The history list's rows as "peer|text", top first, read through memory
  // of the program's process: a list view takes its text buffer from its
  // own address space.
  std::vector<std::u16string> HistoryTexts(HWND window) const;

 private:
  PROCESS_INFORMATION info_{};
};

// VelmorManager.exe beside the running test program.
std::u16string VelmorManagerBesideTests();

// Runs a command line (a console tool of the system, say) and gives its exit
// code; std::nullopt when it cannot start or does not end within the wait.
std::optional<DWORD> RunCommand(const std::u16string& commandLine, DWORD milliseconds = 30000);

}  // namespace velmor::ui::gui_test
