// The history in a real report-style list view: rows held before the list
// existed are shown when it is attached, and each new row goes on top.
#include "ui/win32/history_list_view.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <ctime>

#include "gui_test_support.h"
#include "platform/text.h"

namespace velmor::ui {
namespace {

TEST(HistoryListView, ShowsTheRowsHeldBeforeAndPutsNewRowsOnTop) {
  int tick = 0;
  // The clock hands out seconds 0, 1 and 2 in the order of the calls, so a row's time tells which
  // entry it came from. tm_mon counts from 0, so 3 is shown as month 04.
  app::ConnectionHistory history([&tick]() -> std::optional<std::tm> {
    std::tm time{};
    time.tm_year = 2013 - 1900;
    time.tm_mon = 3;
    time.tm_mday = 5;
    time.tm_hour = 9;
    time.tm_min = 7;
    time.tm_sec = tick++;
    return time;
  });
  history.AddConnectionEntry(u"10.0.0.1");
  history.AddHistoryEntry(u"10.0.0.1", u"認証要求");

  const HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 400, 200, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(list, nullptr);
  HistoryListView view(list);
  view.InitHistoryColumns();
  history.SetSink(&view);
  // The %s has to reach the list unchanged, which shows that the text is not used as a format
  // string.
  history.AddBinderEntry(u"", u"%s の本");

  const auto rows = gui_test::ListRows(list);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].peer, u"");
  EXPECT_EQ(rows[0].text, u"バインダ送信：%s の本");
  EXPECT_EQ(rows[0].time, u"2013/04/05 09:07:02");
  EXPECT_EQ(rows[1].text, u"認証要求");
  EXPECT_EQ(rows[1].time, u"2013/04/05 09:07:01");
  EXPECT_EQ(rows[2].peer, u"10.0.0.1");
  EXPECT_EQ(rows[2].text, u"接続");
  EXPECT_EQ(rows[2].time, u"2013/04/05 09:07:00");
  // Detached first, as the view is destroyed before the history that points to it.
  history.SetSink(nullptr);
  DestroyWindow(list);
}

TEST(HistoryListView, KeepsTheNewestRowsOnlyAndDropsTheOldestFromTheBottom) {
  // A clock without a time: the rows must be added and counted all the same.
  app::ConnectionHistory history([] { return std::optional<std::tm>(); });
  const HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 400, 200, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(list, nullptr);
  HistoryListView view(list);
  view.InitHistoryColumns();
  history.SetSink(&view);
  for (std::size_t i = 0; i < app::kMaxHistoryRows + 2; ++i)
    history.AddConnectionEntry(u"10.0.0." + platform::ToU16(i % 250));
  history.AddHistoryEntry(u"10.9.9.9", u"認証要求");
  // The control and the history keep separate rows, so both are checked against the limit.
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(app::kMaxHistoryRows));
  EXPECT_EQ(history.Rows().size(), app::kMaxHistoryRows);
  const auto rows = gui_test::ListRows(list);
  EXPECT_EQ(rows.front().text, u"認証要求");
  // Added fourth of all, it is the oldest that is left.
  EXPECT_EQ(rows.back().peer, u"10.0.0.3");
  EXPECT_EQ(history.Rows().back().peer, u"10.0.0.3");
  history.SetSink(nullptr);
  DestroyWindow(list);
}

}  // namespace
}  // namespace velmor::ui
