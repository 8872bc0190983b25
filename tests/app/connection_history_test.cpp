/*
 * Tests the connection history: how rows are worded, timed, ordered and capped, and how they reach
 * a sink. Each test passes in its own clock as a function, so the expected times are fixed. Rows()
 * lists the newest row first, while a sink receives rows one at a time in the order they were
 * added.
 */
#include "app/connection_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmor {
namespace {

// std::tm counts years from 1900 and months from 0, so 2013/04/05 is stored as 113, 3, 5. The
// fields not set here stay zero.
std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Appends in call order, so inserted[0] is the earliest row passed on, the reverse of Rows().
struct RecordingSink : app::HistorySink {
  std::vector<app::HistoryRow> inserted;
  void InsertRowAtTop(const app::HistoryRow& row) override { inserted.push_back(row); }
};

TEST(HistoryTime, ZeroPaddedLocalTime) {
  EXPECT_EQ(app::FormatHistoryTime(MakeTime(2013, 4, 5, 9, 7, 3)), u"2013/04/05 09:07:03");
  EXPECT_EQ(app::FormatHistoryTime(MakeTime(1999, 12, 31, 23, 59, 59)), u"1999/12/31 23:59:59");
}

TEST(ConnectionHistoryTest, NewestRowFirstWithTheTextsOfEachAdder) {
  int tick = 0;
  // Each reading of the clock moves the seconds on by one. The times 00, 01 and 02 below therefore
  // show that it is read once for each row, as the row is added.
  app::ConnectionHistory history([&] { return std::optional<std::tm>(MakeTime(2024, 1, 2, 3, 4, tick++)); });
  history.AddConnectionEntry(u"192.168.0.10");
  history.AddHistoryEntry(u"192.168.0.10", app::kHistoryAuthRequest);
  history.AddBinderEntry(u"10.0.0.1", u"日記");
  ASSERT_EQ(history.Rows().size(), 3u);
  EXPECT_EQ(history.Rows()[0], (app::HistoryRow{u"10.0.0.1", u"バインダ送信：日記", u"2024/01/02 03:04:02"}));
  EXPECT_EQ(history.Rows()[1], (app::HistoryRow{u"192.168.0.10", u"認証要求", u"2024/01/02 03:04:01"}));
  EXPECT_EQ(history.Rows()[2], (app::HistoryRow{u"192.168.0.10", u"接続", u"2024/01/02 03:04:00"}));
}

TEST(ConnectionHistoryTest, DetailIsTakenLiterallyAndEmptyPeerStillGivesARow) {
  app::ConnectionHistory history([] { return std::optional<std::tm>(MakeTime(2024, 1, 1, 0, 0, 0)); });
  // The percent signs would be changed if the detail were ever used as a format string.
  history.AddBinderEntry(u"", u"100%s %d");
  ASSERT_EQ(history.Rows().size(), 1u);
  EXPECT_EQ(history.Rows()[0].peer, u"");
  EXPECT_EQ(history.Rows()[0].text, u"バインダ送信：100%s %d");
}

TEST(ConnectionHistoryTest, UnreadableClockLeavesTheTimeCellEmpty) {
  app::ConnectionHistory history([] { return std::optional<std::tm>(); });
  history.AddConnectionEntry(u"127.0.0.1");
  EXPECT_EQ(history.Rows()[0].time, u"");
}

TEST(ConnectionHistoryTest, SinkGetsHeldRowsOldestFirstThenNewOnes) {
  app::ConnectionHistory history([] { return std::optional<std::tm>(MakeTime(2024, 1, 1, 0, 0, 0)); });
  history.AddConnectionEntry(u"a");
  history.AddConnectionEntry(u"b");
  RecordingSink sink;
  // Setting the sink passes on the held rows at once. Each goes in at the top, so sending "a"
  // before "b" leaves the newer one uppermost.
  history.SetSink(&sink);
  history.AddConnectionEntry(u"c");
  ASSERT_EQ(sink.inserted.size(), 3u);
  EXPECT_EQ(sink.inserted[0].peer, u"a");
  EXPECT_EQ(sink.inserted[1].peer, u"b");
  EXPECT_EQ(sink.inserted[2].peer, u"c");
}

TEST(ConnectionHistoryTest, RowsHandedToASinkThatPrintsAreNotKept) {
  app::ConnectionHistory history([] { return std::nullopt; });
  // This affects only rows added while a sink is set: "a" stays in Rows() even after it was handed
  // over, and "b" never enters it.
  history.SetKeepsRows(false);
  history.AddConnectionEntry(u"a");  // no sink yet: held until there is one
  RecordingSink sink;
  history.SetSink(&sink);
  history.AddConnectionEntry(u"b");
  ASSERT_EQ(sink.inserted.size(), 2u);
  EXPECT_EQ(sink.inserted[0].peer, u"a");
  EXPECT_EQ(sink.inserted[1].peer, u"b");
  // Only the row from before the sink is held.
  ASSERT_EQ(history.Rows().size(), 1u);
  EXPECT_EQ(history.Rows()[0].peer, u"a");
}

TEST(ConnectionHistoryTest, HoldsTheNewestRowsOnly) {
  app::ConnectionHistory history([] { return std::optional<std::tm>(); });
  // The loop runs kMaxHistoryRows + 1 times, one row more than fits, so exactly the row marked
  // "oldest" has to go.
  for (std::size_t i = 0; i <= app::kMaxHistoryRows; ++i) history.AddHistoryEntry(u"", i == 0 ? u"oldest" : u"row");
  ASSERT_EQ(history.Rows().size(), app::kMaxHistoryRows);
  EXPECT_EQ(history.Rows().back().text, u"row");  // the first row was dropped from the bottom
}

}  // namespace
}  // namespace velmor
