/*
 * Checks that the history sink writes each row as one line of UTF-8 with tabs between its three
 * fields. Each test inserts rows into a temporary file, rewinds it and compares the bytes read
 * back. Control characters inside a field must come out as visible escapes, or a field could add
 * columns or lines of its own.
 */
#include "programs/velmor-manager/stdout_history_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmor::programs {
namespace {

// Rows come out in the order of the calls, and empty fields keep their tabs: the second line
// begins and ends with one.
TEST(StdoutHistorySinkTest, OneUtf8LinePerRowWithTabs) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StdoutHistorySink sink(file);
  sink.InsertRowAtTop({u"127.0.0.1", u"接続", u"2024/01/02 03:04:05"});
  sink.InsertRowAtTop({u"", u"バインダ送信：送信失敗", u""});
  // A stream open for both needs a repositioning between writing and reading; rewind does that and
  // also flushes what was written.
  std::rewind(file);
  std::string content;
  for (int c; (c = std::fgetc(file)) != EOF;) content += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(content,
            "127.0.0.1\t\xE6\x8E\xA5\xE7\xB6\x9A\t2024/01/02 03:04:05\n"
            "\t\xE3\x83\x90\xE3\x82\xA4\xE3\x83\xB3\xE3\x83\x80\xE9\x80\x81\xE4\xBF\xA1\xEF\xBC\x9A"
            "\xE9\x80\x81\xE4\xBF\xA1\xE5\xA4\xB1\xE6\x95\x97\t\n");
}

TEST(StdoutHistorySinkTest, TextFromOutsideStaysOneLineOfThreeFields) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StdoutHistorySink sink(file);
  // A binder title or catalog name may hold anything the library or a peer put in it.
  sink.InsertRowAtTop({u"127.0.0.1", u"バインダ送信：a\tb\r\nforged\x1B[2J\x7F\u009B", u"2024/01/02 03:04:05"});
  std::rewind(file);
  std::string content;
  for (int c; (c = std::fgetc(file)) != EOF;) content += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(content,
            "127.0.0.1\t\xE3\x83\x90\xE3\x82\xA4\xE3\x83\xB3\xE3\x83\x80\xE9\x80\x81\xE4\xBF\xA1\xEF\xBC\x9A"
            "a\\x09b\\x0D\\x0Aforged\\x1B[2J\\x7F\\u009B\t2024/01/02 03:04:05\n");
}

}  // namespace
}  // namespace velmor::programs
