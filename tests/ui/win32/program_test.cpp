// VelmorManager.exe itself, started as a user starts it: its profile from the
// working folder, one copy per session, clients served, the end from the
// tray menu. The program lies beside this test program.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "gui_test_support.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "ui/win32/wide_text.h"

namespace velmor::ui {
namespace {

using gui_test::Listening;
using gui_test::WaitUntil;
using velmor::test::TestClient;

std::u16string ProgramPath() {
  const std::u16string self = platform::ExecutablePath();
  return self.substr(0, self.rfind(u'\\') + 1) + u"VelmorManager.exe";
}

struct WindowSearch {
  DWORD process;
  const wchar_t* className;
  const wchar_t* caption;
  HWND found;
};

BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<WindowSearch*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (process == search.process && lstrcmpW(name, search.className) == 0 &&
      (search.caption == nullptr || WindowText(window) == FromWide(search.caption))) {
    search.found = window;
  }
  return search.found == nullptr;
}

class Program {
 public:
  explicit Program(const velmor::test::TempFolder& workingFolder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::u16string commandLine = u"\"" + ProgramPath() + u"\"";
    const BOOL created = CreateProcessW(Wide(ProgramPath()), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr,
                                        nullptr, FALSE, 0, nullptr, Wide(workingFolder.Text()), &startup, &info_);
    EXPECT_TRUE(created) << GetLastError();
    if (!created) info_ = {};
  }
  ~Program() {
    if (info_.hProcess == nullptr) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Until the program first waits for input with nothing left to do: its
  // main window is set up, and the dialog's loop has shown it.
  bool WaitForInputIdle() const { return ::WaitForInputIdle(info_.hProcess, 10000) == 0; }

  // The exit code once the process has ended within the wait.
  std::optional<DWORD> WaitForExit(DWORD milliseconds = 10000) const {
    if (info_.hProcess == nullptr || WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  // The process's top-level window of this class (and caption), shown or not.
  HWND Window(const wchar_t* className, const wchar_t* caption = nullptr) const {
    HWND found = nullptr;
    WaitUntil([&] {
      WindowSearch search{info_.dwProcessId, className, caption, nullptr};
      EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
      found = search.found;
      return found != nullptr;
    });
    return found;
  }
  HWND MainWindow() const { return Window(L"#32770", L"Sorelポータブルマネージャ"); }

  // The history list's rows, read through memory of the program's process:
  // a list view takes its text buffer from its own address space.
  std::vector<std::u16string> HistoryTexts(HWND window) const {
    std::vector<std::u16string> texts;
    const HWND list = GetDlgItem(window, 1031);
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    constexpr std::size_t kChars = 256;
    void* remote =
        VirtualAllocEx(info_.hProcess, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) return texts;
    auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
    for (int row = 0; row < count; ++row) {
      std::u16string cells;
      for (int column = 0; column < 3; ++column) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = remoteText;
        item.cchTextMax = kChars;
        WriteProcessMemory(info_.hProcess, remote, &item, sizeof item, nullptr);
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
        wchar_t text[kChars] = {};
        ReadProcessMemory(info_.hProcess, remoteText, text, sizeof text, nullptr);
        if (column < 2) cells += FromWide(text) + (column == 0 ? u"|" : u"");
      }
      texts.push_back(cells);
    }
    VirtualFreeEx(info_.hProcess, remote, 0, MEM_RELEASE);
    return texts;
  }

 private:
  PROCESS_INFORMATION info_{};
};

void WriteProfilePort(const velmor::test::TempFolder& folder, std::uint16_t port) {
  folder.WriteFile(u"Velmor.INI", "[Network]\r\nPortNO=" + std::to_string(port) + "\r\n");
}

bool MutexExists() {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"VelmorManager");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

TEST(VelmorManagerExe, ServesAClientAndEndsFromTheTrayMenu) {
  const velmor::test::TempFolder folder;
  const std::uint16_t port = gui_test::FreePort();
  WriteProfilePort(folder, port);
  const Program program(folder);
  const HWND window = program.MainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
  ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
  EXPECT_TRUE(MutexExists());

  const auto client = TestClient::Connect(port);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(
      WaitUntil([&] { return program.HistoryTexts(window) == std::vector<std::u16string>{u"127.0.0.1|接続"}; }));

  PostMessageW(window, 0x8064, 100, WM_RBUTTONDOWN);
  const HWND menu = program.Window(L"#32768");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(menu) != FALSE; }));
  // Keys reach the menu once its loop runs.
  ASSERT_TRUE(WaitUntil([&] { return gui_test::InPopupMenu(GetWindowThreadProcessId(menu, nullptr)); }));
  PostMessageW(menu, WM_CHAR, L'x', 0);  // 終了(&X)
  EXPECT_EQ(program.WaitForExit(), 0u);
  EXPECT_FALSE(Listening(port));
  EXPECT_FALSE(MutexExists());
}

TEST(VelmorManagerExe, ASecondCopyShowsTheHiddenFirstAndEndsUntouched) {
  const velmor::test::TempFolder firstFolder, secondFolder;
  const std::uint16_t firstPort = gui_test::FreePort();
  WriteProfilePort(firstFolder, firstPort);
  const Program first(firstFolder);
  const HWND window = first.MainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Listening(firstPort); }));
  // The dialog's loop shows the window when its queue first runs empty;
  // hiding it before that would be undone.
  ASSERT_TRUE(first.WaitForInputIdle());
  SendMessageW(window, WM_NULL, 0, 0);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) == FALSE; }));

  // The second copy's working folder names another port: it never opens it.
  const std::uint16_t secondPort = gui_test::FreePort();
  WriteProfilePort(secondFolder, secondPort);
  const Program second(secondFolder);
  EXPECT_EQ(second.WaitForExit(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }));
  EXPECT_FALSE(Listening(secondPort));
  EXPECT_TRUE(Listening(firstPort));
  EXPECT_FALSE(first.WaitForExit(0).has_value());

  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);  // Esc
  EXPECT_EQ(first.WaitForExit(), 0u);
}

}  // namespace
}  // namespace velmor::ui
