// The tray icon outlives a restart of the shell's notification area, and 終了
// from the tray menu ends the program also while the settings dialog is open.
#include "main_window_run.h"

#include <shellapi.h>
#include "platform/win32/wide.h"
#include "ui/tray_logic.h"
#include "ui/win32/tray_icon.h"

namespace velmor::ui {
namespace {

using gui_test::Listening;
using gui_test::TrayIconPresent;
using gui_test::WaitUntil;

class TrayIconTest : public gui_test::MainWindowRun {};

// The shell's callback as the tray logic reads it: the message is the
// application base plus the icon's id, and only the double-click and the
// right press mean something.
TEST(TrayMouseOf, TheShellsMouseMessagesAsTheTrayLogicTakesThem) {
  EXPECT_EQ(kTrayCallbackMessage, 0x8064u);
  EXPECT_EQ(TrayMouseOf(WM_LBUTTONDBLCLK), TrayMouse::LeftDoubleClick);
  EXPECT_EQ(TrayMouseOf(WM_RBUTTONDOWN), TrayMouse::RightButtonDown);
  for (const LPARAM other : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_RBUTTONDBLCLK}) {
    EXPECT_EQ(TrayMouseOf(other), TrayMouse::Other) << std::hex << other;
  }
}

// What Explorer's end does to the icons of every program.
void ShellForgetsTheIcon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
}

TEST_F(TrayIconTest, ComesBackWhenTheShellAnnouncesANewNotificationArea) {
  Start();
  // Hidden, the window is reachable through the icon alone.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Visible(); }));
  ASSERT_TRUE(TrayIconPresent(window_));
  ShellForgetsTheIcon(window_);
  ASSERT_FALSE(TrayIconPresent(window_));

  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(taskbarCreated, 0u);
  SendMessageW(window_, taskbarCreated, 0, 0);
  EXPECT_TRUE(TrayIconPresent(window_));
  // The same icon as before: its double-click brings the window back.
  Tray(kTrayIconId, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(Visible());

  // A second announcement with the icon still there leaves one icon, which a
  // single removal takes away.
  SendMessageW(window_, taskbarCreated, 0, 0);
  ShellForgetsTheIcon(window_);
  EXPECT_FALSE(TrayIconPresent(window_));
}

TEST_F(TrayIconTest, ExitWhileTheSettingsDialogIsOpenClosesItAsCancelAndEnds) {
  platform::WriteProfileEntry(store_.ProfilePath(), u"LinkFolder", u"LinkFolder1", u"D:\\Old");
  Start();
  ASSERT_TRUE(Listening(port_));
  const HWND dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  // Changes that an OK would save and that a listener restart would use.
  const std::uint16_t newPort = gui_test::FreePort();
  SetDlgItemTextW(dialog, 1028, platform::Wide(platform::ToU16(newPort)));
  gui_test::Click(dialog, 1025);
  ASSERT_EQ(gui_test::ControlText(dialog, 1022), u"");

  // What the tray menu sends its window when 終了 is chosen (the menu itself
  // is walked in MainWindowTest): the window is disabled under the dialog,
  // but commands still reach it.
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(32775, 0), 0);
  EXPECT_EQ(thread_->WaitForResult(), IDOK);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(TrayIconPresent(window_));
  EXPECT_FALSE(Listening(port_));
  EXPECT_FALSE(Listening(newPort));
  // Nothing saved: as キャンセル.
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1), u"D:\\Old");
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), port_);
  EXPECT_TRUE(prompts_.Messages().empty());
}

}  // namespace
}  // namespace velmor::ui
