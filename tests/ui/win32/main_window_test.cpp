// The main window from its real template, run modally on a GUI thread as the
// program runs it, with its server on a real port: hide versus exit, the
// tray callback and menu, the history list, the settings dialog.
#include "main_window_run.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "app/settings_store.h"
#include "gui_test_support.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor::ui {
namespace {

using gui_test::Click;
using gui_test::Listening;
using gui_test::ListRows;
using gui_test::TrayIconPresent;
using gui_test::WaitUntil;
using velmor::test::TestClient;

// The common start, with a password in the profile for "Auth".
class MainWindowTest : public gui_test::MainWindowRun {
 protected:
  // The base constructor has already made the store and written the port; both entries are in the
  // profile before Start() creates the window and its server.
  MainWindowTest() { platform::WriteProfileEntry(store_.ProfilePath(), u"Common", u"AuthPass", u"pw"); }
};

TEST_F(MainWindowTest, OpensShownWithItsIconTrayIconColumnsAndListener) {
  Start();
  EXPECT_TRUE(Visible());
  EXPECT_TRUE(TrayIconPresent(window_));
  EXPECT_TRUE(Listening(port_));

  // LoadIconW gives the same shared handle for repeated loads of one resource, so the icons can be
  // compared by handle.
  const auto icon = reinterpret_cast<LRESULT>(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128)));
  EXPECT_EQ(SendMessageW(window_, WM_GETICON, ICON_BIG, 0), icon);
  // The small icon is the icon's small image: DpiTest.
  EXPECT_EQ(SendMessageW(window_, WM_QUERYDRAGICON, 0, 0), icon);

  const struct {
    const char16_t* heading;
    int width;
  } columns[] = {{u"接続先", 80}, {u"履歴", 180}, {u"日時", 120}};
  for (int i = 0; i < 3; ++i) {
    wchar_t text[32] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.pszText = text;
    column.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(list_, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(platform::FromWide(text), columns[i].heading);
    EXPECT_EQ(column.cx, columns[i].width);
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
  }
  LVCOLUMNW fourth{};
  fourth.mask = LVCF_WIDTH;
  // Asking for a column past the last one fails, which proves that there are exactly three.
  EXPECT_FALSE(SendMessageW(list_, LVM_GETCOLUMNW, 3, reinterpret_cast<LPARAM>(&fourth)));
  EXPECT_TRUE(ListRows(list_).empty());
}

TEST_F(MainWindowTest, EachClientEventAddsARowAtTheTop) {
  Start();
  const auto client = TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  // The connection's row has to be there before "Auth" is sent; the row counts then show which
  // event added which row.
  ASSERT_TRUE(WaitUntil([&] { return ListRows(list_).size() == 1; }));
  client->Send("Auth");
  // Six bytes: the four of "PASS" and the two of the password "pw" from the profile.
  EXPECT_EQ(client->ReceiveExactly(6), "PASSpw");
  ASSERT_TRUE(WaitUntil([&] { return ListRows(list_).size() == 2; }));
  const auto rows = ListRows(list_);
  EXPECT_EQ(rows[0].text, u"認証要求");
  EXPECT_EQ(rows[1].text, u"接続");
  const std::regex time(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
  for (const auto& row : rows) {
    EXPECT_EQ(row.peer, u"127.0.0.1");
    EXPECT_TRUE(std::regex_match(platform::ToUtf8(row.time), time)) << platform::ToUtf8(row.time);
  }
}

TEST_F(MainWindowTest, EveryWayOfClosingHidesAndTheTrayDoubleClickBringsItBack) {
  Start();
  const struct {
    const char* name;
    std::function<void(HWND)> close;
  } ways[] = {
      {"close box", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"WM_CLOSE (Alt+F4)", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
      {"閉じる", [](HWND w) { Click(w, IDOK); }},
      {"Enter",
       [this](HWND w) {
         // GetFocus would report the test thread's own focus, so the dialog thread's is asked for
         // by its id.
         GUITHREADINFO info{};
         info.cbSize = sizeof info;
         GetGUIThreadInfo(thread_->Id(), &info);
         // Posted to the focused control, so that the dialog's loop fetches the key and turns
         // Enter into its default button. A sent message would go straight to the control and
         // bypass that.
         PostMessageW(info.hwndFocus != nullptr ? info.hwndFocus : w, WM_KEYDOWN, VK_RETURN, 0);
       }},
  };
  for (const auto& way : ways) {
    ASSERT_TRUE(Visible()) << way.name;
    way.close(window_);
    ASSERT_TRUE(WaitVisible(false)) << way.name;
    // Hiding must not end the modal run: the thread, the tray icon and the listener all stay.
    EXPECT_FALSE(thread_->Finished()) << way.name;
    EXPECT_TRUE(TrayIconPresent(window_)) << way.name;
    EXPECT_TRUE(Listening(port_)) << way.name;

    // Single clicks and other icons' messages leave it hidden.
    Tray(100, WM_LBUTTONDOWN);
    Tray(100, WM_LBUTTONUP);
    // 101 is not the icon's id, so even a double click must have no effect.
    Tray(101, WM_LBUTTONDBLCLK);
    EXPECT_FALSE(Visible()) << way.name;
    // Tray() sends its message, so the handler is done when it returns and the visibility can be
    // checked without polling.
    Tray(100, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(Visible()) << way.name;
  }
  // On a visible window the double click hides, so it works as a toggle.
  Tray(100, WM_LBUTTONDBLCLK);
  EXPECT_FALSE(Visible());
  Tray(100, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(Visible());
}

TEST_F(MainWindowTest, EscEndsTheRunAndRemovesTheTrayIcon) {
  Start();
  PostMessageW(window_, WM_KEYDOWN, VK_ESCAPE, 0);
  // The result is stored after the run function has returned and its server and window objects are
  // destroyed, so the checks below need no polling.
  EXPECT_EQ(thread_->WaitForResult(), IDCANCEL);
  EXPECT_FALSE(TrayIconPresent(window_));
  EXPECT_FALSE(Listening(port_));
}

TEST_F(MainWindowTest, TrayMenuExitEndsTheRunWithOk) {
  Start();
  PostMessageW(window_, WM_CLOSE, 0, 0);  // the menu works from the hidden window too
  ASSERT_TRUE(WaitVisible(false));
  // Posted, as the menu runs a loop of its own inside the handler and a sent message would not
  // return until the menu closed.
  PostMessageW(window_, kTrayMessage, 100, WM_RBUTTONDOWN);
  const HWND menu = gui_test::WaitForThreadWindow(thread_->Id(), L"#32768", nullptr);
  ASSERT_NE(menu, nullptr);
  // The popup is a window of its own class; this message gives the menu handle behind it.
  const auto popup = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
  EXPECT_EQ(GetMenuItemCount(popup), 3);
  // Keys reach the menu once its loop runs.
  ASSERT_TRUE(WaitUntil([&] { return gui_test::InPopupMenu(thread_->Id()); }));
  PostMessageW(menu, WM_CHAR, L'x', 0);  // 終了(&X)
  // IDOK tells this exit from Esc, which ends the run with IDCANCEL.
  EXPECT_EQ(thread_->WaitForResult(), IDOK);
  EXPECT_FALSE(TrayIconPresent(window_));
  EXPECT_FALSE(Listening(port_));
}

TEST_F(MainWindowTest, TheSettingsDialogKeepsTheServerServingAndItsEndRestartsTheListener) {
  Start();
  struct Case {
    const char* name;
    // Chooses how the new port reaches the profile: through the dialog's field and OK, or written
    // directly before Cancel. The second shows that the listener restarts even when the dialog
    // saves nothing.
    UINT command;
    bool ok;
  } const cases[] = {{"button, cancelled", 1030, false}, {"tray menu, saved", 32777, true}};
  auto client = TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  for (const Case& c : cases) {
    const HWND dialog = OpenSettings(c.command);
    ASSERT_NE(dialog, nullptr) << c.name;
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), window_) << c.name;
    EXPECT_FALSE(IsWindowEnabled(window_)) << c.name;
    // The address comes from the look-up that Start() puts into the environment, not from the
    // machine's network.
    EXPECT_EQ(gui_test::ControlText(dialog, 1029), u"192.0.2.7");

    // Clients are served inside the dialog's loop, on the settings in force.
    const std::size_t rowsBefore = ListRows(list_).size();
    const auto another = TestClient::Connect(port_);
    ASSERT_NE(another, nullptr) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return ListRows(list_).size() == rowsBefore + 1; })) << c.name;

    // Cancelled or not, the listener reopens on the port now in the profile.
    const std::uint16_t newPort = gui_test::FreePort();
    if (c.ok) {
      SetDlgItemTextW(dialog, 1028, platform::Wide(platform::ToU16(newPort)));
      Click(dialog, IDOK);
    } else {
      platform::WriteProfileEntry(store_.ProfilePath(), u"Network", u"PortNO", platform::ToU16(newPort));
      Click(dialog, IDCANCEL);
    }
    // The owner is enabled again as the modal dialog ends, which can be after Click() has
    // returned, so it is polled for.
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(window_) != FALSE; })) << c.name;
    // Both halves count: the new port must open and the old one must close.
    EXPECT_TRUE(WaitUntil([&] { return Listening(newPort) && !Listening(port_); })) << c.name;
    // The next case connects to this port and expects it to close in its turn.
    port_ = newPort;
  }
  // The connection made before is untouched by the restarts.
  EXPECT_TRUE(client->Send("Auth"));
  // Until the request is handled, a connection's row is still on top, so the text of the first row
  // is what to wait for.
  EXPECT_TRUE(WaitUntil([&] { return ListRows(list_).at(0).text == u"認証要求"; }));
  EXPECT_FALSE(thread_->Finished());
}

}  // namespace
}  // namespace velmor::ui
