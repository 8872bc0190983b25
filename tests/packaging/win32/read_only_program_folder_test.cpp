// VelmorManager.exe started from a folder that its user cannot write, as a
// copy unpacked under Program Files by hand runs: it says so once, in a
// message box before its window, and then serves as always. The folder comes
// from tests/packaging/read_only_program_folder_test.sh (a read-only mount,
// VELMOR_READ_ONLY_PROGRAM_FOLDER); the same program from the build's own
// writable folder shows no message.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "platform/win32/wide.h"
#include "program_process.h"
#include "support/temp_folder.h"

namespace velmor::ui {
namespace {

using gui_test::Listening;
using gui_test::WaitUntil;

constexpr int kMessageTextId = 0xFFFF;  // the static text of a message box

std::u16string ReadOnlyProgramFolder() {
  wchar_t folder[1024] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMOR_READ_ONLY_PROGRAM_FOLDER", folder, 1024);
  return length > 0 && length < 1024 ? platform::FromWide(folder) : std::u16string();
}

// Whether this process can create a file in the folder (and it is gone again).
bool CanCreateFileIn(const std::u16string& folder) {
  const std::u16string path = folder + u"\\write-check.tmp";
  const HANDLE file = CreateFileW(platform::Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The program started in a working folder whose profile names a free port.
class StartedProgram {
 public:
  explicit StartedProgram(const std::u16string& program) {
    working_.WriteFile(u"Velmor.INI", "[Network]\r\nPortNO=" + std::to_string(port_) + "\r\n");
    process_ = std::make_unique<gui_test::ProgramProcess>(program, working_.Text());
  }

  const gui_test::ProgramProcess& Process() const { return *process_; }
  std::uint16_t Port() const { return port_; }

 private:
  test::TempFolder working_;
  std::uint16_t port_ = gui_test::FreePort();
  std::unique_ptr<gui_test::ProgramProcess> process_;
};

// Every dialog of the thread that owns the window: the main window, and any
// message box that is still up.
std::vector<HWND> DialogsBeside(HWND window) {
  return gui_test::ThreadWindows(GetWindowThreadProcessId(window, nullptr), L"#32770");
}

TEST(ReadOnlyProgramFolder, IsReportedOnceAtStartAndTheProgramServesOn) {
  const std::u16string folder = ReadOnlyProgramFolder();
  ASSERT_FALSE(folder.empty()) << "VELMOR_READ_ONLY_PROGRAM_FOLDER is not set: run "
                                  "tests/packaging/read_only_program_folder_test.sh";
  // The premise: nothing can be written there, not even by this test.
  ASSERT_FALSE(CanCreateFileIn(folder)) << "the folder is writable";

  StartedProgram program(folder + u"\\VelmorManager.exe");
  ASSERT_TRUE(program.Process().Started()) << GetLastError();
  const HWND box = program.Process().Window(L"#32770", L"VelmorManager");
  ASSERT_NE(box, nullptr) << "no message box";
  // Its text is set while it is made, before it is shown.
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(box) != FALSE; }));
  EXPECT_EQ(gui_test::ControlText(box, kMessageTextId),
            u"プログラムのフォルダに書き込めません。\n\n" + folder +
                u"\n\nこのままでは、クライアントに目録やバインダを送れません。書き込みのできるフォルダ"
                u"（例：C:\\VelmorManager）に移すか、インストーラーでインストールしてください。");
  // Before the window: nothing listens yet while the message waits.
  EXPECT_FALSE(Listening(program.Port()));

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const HWND window = program.Process().MainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Listening(program.Port()); }));
  // Once: the box is gone, and the main window is the thread's only dialog.
  EXPECT_FALSE(IsWindow(box));
  EXPECT_EQ(DialogsBeside(window), std::vector<HWND>{window});

  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);  // Esc
  EXPECT_EQ(program.Process().WaitForExit(), 0u);
}

TEST(ReadOnlyProgramFolder, AWritableFolderStartsWithoutAMessage) {
  const std::u16string program = gui_test::VelmorManagerBesideTests();
  ASSERT_TRUE(CanCreateFileIn(program.substr(0, program.rfind(u'\\'))));
  StartedProgram started(program);
  ASSERT_TRUE(started.Process().Started()) << GetLastError();
  // A message would come before the window and hold it back.
  const HWND window = started.Process().MainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Listening(started.Port()); }));
  EXPECT_EQ(DialogsBeside(window), std::vector<HWND>{window});

  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(started.Process().WaitForExit(), 0u);
}

}  // namespace
}  // namespace velmor::ui
