// VelmorManager.exe itself, started as a user starts it: its profile from the
// working folder, one copy per session, clients served, the end from the
// tray menu. The program lies beside this test program.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "gui_test_support.h"
#include "program_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor::ui {
namespace {

using gui_test::Listening;
using gui_test::WaitUntil;
using velmor::test::TestClient;

// The program as the user starts it: from its own folder, in a working folder.
class Program : public gui_test::ProgramProcess {
 public:
  explicit Program(const velmor::test::TempFolder& workingFolder)
      : ProgramProcess(gui_test::VelmorManagerBesideTests(), workingFolder.Text()) {
    EXPECT_TRUE(Started()) << GetLastError();
  }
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
