/*
 * Pins the exact text that FormatResponseHead gives for a response head and a point in time passed
 * in, and the date text HttpDate gives for instants at the edges of a day, a year and a leap
 * February.
 */
#include "web/http_response.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmor::web {
namespace {

TEST(HttpResponseTest, TheHeadCarriesDateLengthAndOnlySafeHeaders) {
  ResponseHead head;
  head.status = 206;
  // Just the first header is expected in the output: the others hold a line break in the value,
  // bytes outside ASCII, and a line feed in the name.
  head.headers = {{"Content-Type", "application/pdf"},
                  {"X-Injected", "a\r\nSet-Cookie: x=1"},
                  {"X-Raw", "\xe8\xad\xb0"},
                  {"Bad\nName", "x"}};
  head.contentLength = 42;
  head.closeConnection = true;
  // 1994-11-06 08:49:37 UTC, the example date of HTTP's own texts.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  EXPECT_EQ(FormatResponseHead(head, when),
            "HTTP/1.1 206 Partial Content\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Content-Type: application/pdf\r\n"
            "Content-Length: 42\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST(HttpResponseTest, DatesAcrossTheYear) {
  using namespace std::chrono;
  EXPECT_EQ(HttpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(system_clock::time_point(seconds(1798761599))), "Thu, 31 Dec 2026 23:59:59 GMT");
  EXPECT_EQ(HttpDate(system_clock::time_point(seconds(951782400))), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace velmor::web
