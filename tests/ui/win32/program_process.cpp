/*
 * Starts a program with CreateProcessW, finds its windows from outside, waits for its end and
 * reads its list view across the process boundary. Both constructors fill info_, whose handles and
 * process id the other members work from; a failed start leaves it all zero, and the destructor
 * ends the process and closes the handles. Window polls EnumWindows with MatchProcessWindow as the
 * filter, and the handle it gives can be passed on to HistoryTexts. RunCommand keeps no state: it
 * starts, waits and cleans up within one call.
 */
#include "program_process.h"

#include <commctrl.h>

#include "gui_test_support.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"
#include "ui/win32/window_text.h"

namespace velmor::ui::gui_test {
namespace {

// Reaches the callback through its LPARAM. A null caption accepts any caption; found stays null
// until a window matches.
struct WindowSearch {
  DWORD process;
  const wchar_t* className;
  const wchar_t* caption;
  HWND found;
};

// Returning FALSE on a match ends the enumeration, so the first matching window wins.
BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<WindowSearch*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (process == search.process && lstrcmpW(name, search.className) == 0 &&
      (search.caption == nullptr || WindowText(window) == platform::FromWide(search.caption))) {
    search.found = window;
  }
  return search.found == nullptr;
}

}  // namespace

ProgramProcess::ProgramProcess(const std::u16string& program, const std::u16string& workingFolder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
  // into this buffer, so it has to be a modifiable string.
  std::u16string commandLine = u"\"" + program + u"\"";
  if (!CreateProcessW(platform::Wide(program), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, FALSE,
                      0, nullptr, platform::Wide(workingFolder), &startup, &info_)) {
    info_ = {};
  }
}

ProgramProcess::ProgramProcess(const CommandLine& commandLine, const std::u16string& workingFolder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::u16string line = commandLine.text;
  // With no application name given, the system takes the program from the line's first token, so
  // quoting and the search path matter here.
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                      platform::Wide(workingFolder), &startup, &info_)) {
    info_ = {};
  }
}

ProgramProcess::~ProgramProcess() {
  if (info_.hProcess == nullptr) return;
  // A wait of zero only asks whether the process is still running.
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 99);
    // TerminateProcess returns before the process is gone; this waits for the actual end.
    WaitForSingleObject(info_.hProcess, 10000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

// Zero means idle; a timeout and a failed wait both come back as false.
bool ProgramProcess::WaitForInputIdle() const { return ::WaitForInputIdle(info_.hProcess, 10000) == 0; }

std::optional<DWORD> ProgramProcess::WaitForExit(DWORD milliseconds) const {
  if (info_.hProcess == nullptr || WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  // Read only after the process has ended, so STILL_ACTIVE (259) cannot be taken for its result.
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

HWND ProgramProcess::Window(const wchar_t* className, const wchar_t* caption) const {
  HWND found = nullptr;
  WaitUntil([&] {
    WindowSearch search{info_.dwProcessId, className, caption, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    found = search.found;
    return found != nullptr;
  });
  return found;
}

HWND ProgramProcess::MainWindow() const { return Window(L"#32770", L"Sorelポータブルマネージャ"); }

// Windows does not carry LVM_GETITEMTEXTW's pointers across processes, so one remote block holds
// the LVITEMW with 256 characters of text behind it.
std::vector<std::u16string> ProgramProcess::HistoryTexts(HWND window) const {
  std::vector<std::u16string> texts;
  const HWND list = GetDlgItem(window, 1031);
  const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  constexpr std::size_t kChars = 256;
  void* remote =
      VirtualAllocEx(info_.hProcess, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE);
  // A failed allocation looks like an empty list to the caller.
  if (remote == nullptr) return texts;
  auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
  for (int row = 0; row < count; ++row) {
    std::u16string cells;
    for (int column = 0; column < 2; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = remoteText;
      item.cchTextMax = kChars;
      WriteProcessMemory(info_.hProcess, remote, &item, sizeof item, nullptr);
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
      wchar_t text[kChars] = {};
      ReadProcessMemory(info_.hProcess, remoteText, text, sizeof text, nullptr);
      cells += platform::FromWide(text) + (column == 0 ? u"|" : u"");
    }
    texts.push_back(cells);
  }
  VirtualFreeEx(info_.hProcess, remote, 0, MEM_RELEASE);
  return texts;
}

std::u16string VelmorManagerBesideTests() {
  const std::u16string self = platform::ExecutablePath();
  // Adding 1 keeps the backslash; without one, npos + 1 is 0 and the bare file name remains.
  return self.substr(0, self.rfind(u'\\') + 1) + u"VelmorManager.exe";
}

std::optional<DWORD> RunCommand(const std::u16string& commandLine, DWORD milliseconds) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::u16string line = commandLine;
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return std::nullopt;
  }
  std::optional<DWORD> code;
  if (WaitForSingleObject(info.hProcess, milliseconds) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    code = exitCode;
  } else {
    TerminateProcess(info.hProcess, 99);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

}  // namespace velmor::ui::gui_test
