// The real system prompts under wine: the message box as the dialog shows
// it, and the folder browser starting at the folder it is given.
#include "ui/win32/prompts.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <optional>

#include "gui_test_support.h"
#include "platform/win32/wide.h"
#include "support/temp_folder.h"
#include "ui/win32/window_text.h"

namespace velmor::ui {
namespace {

using gui_test::GuiThread;

struct TextSearch {
  std::u16string text;
  HWND found = nullptr;
};

BOOL CALLBACK MatchText(HWND child, LPARAM parameter) {
  auto& search = *reinterpret_cast<TextSearch*>(parameter);
  if (WindowText(child) == search.text) search.found = child;
  return search.found == nullptr;
}

HWND FindChildWithText(HWND parent, const std::u16string& text) {
  TextSearch search{text};
  EnumChildWindows(parent, MatchText, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::u16string SelectedItemText(HWND tree) {
  const auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (item == nullptr) return {};
  wchar_t text[MAX_PATH] = {};
  TVITEMW data{};
  data.mask = TVIF_TEXT;
  data.hItem = item;
  data.pszText = text;
  data.cchTextMax = MAX_PATH;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
  return platform::FromWide(text);
}

TEST(SystemPrompts, MessageBoxShowsTextAndCaptionWithOnlyAnOkButton) {
  const std::u16string text = u"パスワードが一致しません。\nもう一度ご確認下さい。";
  GuiThread thread([&] {
    SystemPrompts().ShowExclamation(nullptr, text, u"確認");
    return INT_PTR{0};
  });
  const HWND box = gui_test::WaitForThreadWindow(thread.Id(), L"#32770", L"確認");
  ASSERT_NE(box, nullptr);
  EXPECT_NE(FindChildWithText(box, text), nullptr);
  for (const int button : {IDCANCEL, IDYES, IDNO, IDABORT, IDRETRY, IDIGNORE}) {
    const HWND control = GetDlgItem(box, button);
    EXPECT_TRUE(control == nullptr || !IsWindowVisible(control)) << button;
  }
  ASSERT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, IDOK)));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(thread.WaitForResult(), 0);
}

TEST(SystemPrompts, FolderBrowserStartsAtTheGivenFolderAndCancelGivesNothing) {
  // At the drive's root rather than in the temporary folder: wine's browser
  // now and then fails to open the temporary folder's branch (other
  // processes' files come and go there) and then selects nothing.
  const velmor::test::TempFolder folder(std::filesystem::path(u"C:\\"));
  const std::u16string title = u"リンクフォルダに指定しているフォルダを選択して下さい。";
  for (const int button : {IDOK, IDCANCEL}) {
    std::optional<std::u16string> result;
    {
      GuiThread thread([&] {
        result = SystemPrompts().BrowseForFolder(nullptr, title, folder.Text());
        return INT_PTR{0};
      });
      const HWND browser = gui_test::WaitForThreadWindow(thread.Id(), L"#32770", nullptr);
      ASSERT_NE(browser, nullptr);
      EXPECT_NE(FindChildWithText(browser, title), nullptr);
      // The tree comes to show the initial folder selected; OK then takes it.
      const HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
      ASSERT_NE(tree, nullptr);
      const std::u16string name = folder.Path().filename().u16string();
      EXPECT_TRUE(gui_test::WaitUntil([&] { return SelectedItemText(tree) == name; }));
      PostMessageW(browser, WM_COMMAND, button, 0);
      EXPECT_EQ(thread.WaitForResult(), 0);
    }
    EXPECT_EQ(result, button == IDOK ? folder.Text() : u"") << button;
  }
}

}  // namespace
}  // namespace velmor::ui
