// HTTP requests read from a connection's bytes: what is served, what is
// refused with which status, and that neither depends on how the bytes were
// split into receives.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "web/http_request_reader.h"

namespace velmor::web {
namespace {

using namespace std::string_literals;

// Everything the reader gives for bytes handed over whole, or one byte per
// receive (with a look for requests after each).
std::vector<HttpReadResult> ReadAll(std::string_view bytes, bool byteByByte) {
  // One reader takes the whole input, so what it holds between receives is part of what is tested.
  HttpRequestReader reader;
  std::vector<HttpReadResult> results;
  // Next gives nothing either when more bytes are needed or when the reader has stopped, so the
  // loop ends in both cases. The results alone do not tell which it was; tests that care ask
  // Stopped.
  const auto drain = [&] {
    while (std::optional<HttpReadResult> result = reader.Next()) results.push_back(std::move(*result));
  };
  if (byteByByte) {
    for (const char byte : bytes) {
      // The view points at the loop's own copy of the byte, which is gone after this turn, so the
      // reader has to copy whatever it keeps.
      reader.Feed(std::string_view(&byte, 1));
      drain();
    }
  } else {
    reader.Feed(bytes);
    drain();
  }
  return results;
}

// Returns an empty request after recording a failure, because std::get on a refusal would throw
// and indexing an empty vector is undefined. Callers then go on to their own checks.
HttpRequest OnlyRequest(std::string_view bytes) {
  std::vector<HttpReadResult> results = ReadAll(bytes, false);
  EXPECT_EQ(results.size(), 1u) << bytes;
  if (results.size() != 1 || !std::holds_alternative<HttpRequest>(results[0])) {
    ADD_FAILURE() << "no request from " << bytes;
    return {};
  }
  return std::get<HttpRequest>(std::move(results[0]));
}

TEST(HttpRequestReaderTest, ARequestGivesItsMethodTargetVersionAndHeaders) {
  // Header names are matched whatever their case, as "authorization" and "IF-RANGE" show, and
  // blanks around a value are trimmed: "  bytes=0-99 \t" becomes "bytes=0-99". The target keeps
  // its percent-encoding and its query. A Content-Length of 0 means no body, so the request is
  // served rather than refused.
  const HttpRequest request = OnlyRequest(
      "GET /binders/ab12/%E6%9B%B8.pdf?x=1 HTTP/1.1\r\n"
      "Host: 192.168.1.5:8899\r\n"
      "authorization: Basic dXNlcjpwYXNz\r\n"
      "Accept-Language: ja,en-US;q=0.8\r\n"
      "Range:   bytes=0-99 \t\r\n"
      "If-None-Match: \"abc\"\r\n"
      "IF-RANGE: \"abc\"\r\n"
      "Accept-Encoding: gzip, br\r\n"
      "Connection: keep-alive\r\n"
      "User-Agent: test\r\n"
      "Content-Length: 0\r\n"
      "\r\n");
  EXPECT_EQ(request.method, HttpMethod::kGet);
  EXPECT_EQ(request.target, "/binders/ab12/%E6%9B%B8.pdf?x=1");
  EXPECT_EQ(request.versionMajor, 1u);
  EXPECT_EQ(request.versionMinor, 1u);
  EXPECT_TRUE(request.keepAlive);
  EXPECT_EQ(request.headers.host, "192.168.1.5:8899");
  EXPECT_EQ(request.headers.authorization, "Basic dXNlcjpwYXNz");
  EXPECT_EQ(request.headers.acceptLanguage, "ja,en-US;q=0.8");
  EXPECT_EQ(request.headers.range, "bytes=0-99");
  EXPECT_EQ(request.headers.ifNoneMatch, "\"abc\"");
  EXPECT_EQ(request.headers.ifRange, "\"abc\"");
  EXPECT_EQ(request.headers.acceptEncoding, "gzip, br");
  EXPECT_EQ(request.headers.connection, "keep-alive");
}

TEST(HttpRequestReaderTest, AbsentHeadersAreAbsentAndListsAreJoined) {
  const HttpRequest request = OnlyRequest(
      "HEAD / HTTP/1.1\r\nHost: h\r\nAccept-Language: ja\r\nAccept-Language: en\r\n"
      "If-None-Match: \"a\"\r\nIf-None-Match: \"b\"\r\n\r\n");
  EXPECT_EQ(request.method, HttpMethod::kHead);
  // Repeated list headers are joined with a comma and a space in the order they arrived. Headers
  // that take a single value, such as Range, are refused with 400 when repeated; the refusal table
  // below covers that.
  EXPECT_EQ(request.headers.acceptLanguage, "ja, en");
  EXPECT_EQ(request.headers.ifNoneMatch, "\"a\", \"b\"");
  EXPECT_FALSE(request.headers.authorization.has_value());
  EXPECT_FALSE(request.headers.range.has_value());
  EXPECT_FALSE(request.headers.ifRange.has_value());
  EXPECT_FALSE(request.headers.acceptEncoding.has_value());
  EXPECT_FALSE(request.headers.connection.has_value());
}

TEST(HttpRequestReaderTest, KeepAliveFollowsTheVersionAndTheConnectionHeader) {
  struct Case {
    std::string bytes;
    bool keepAlive;
  };
  // Without a Connection header, 1.1 stays open and 1.0 closes; the header can turn either default
  // around, and its value is matched whatever its case.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},  // HTTP/1.0 needs no Host
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    HttpRequestReader reader;
    reader.Feed(c.bytes);
    std::optional<HttpReadResult> result = reader.Next();
    ASSERT_TRUE(result && std::holds_alternative<HttpRequest>(*result)) << c.bytes;
    EXPECT_EQ(std::get<HttpRequest>(*result).keepAlive, c.keepAlive) << c.bytes;
    // After the last request of a connection the reader takes nothing more.
    EXPECT_EQ(reader.Stopped(), !c.keepAlive) << c.bytes;
    // On a kept connection this request waits in the buffer until Next is called. On a closing one
    // Feed drops the bytes, so Buffered stays at zero and Next gives nothing.
    reader.Feed("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(reader.Buffered() > 0, c.keepAlive) << c.bytes;
    EXPECT_EQ(reader.Next().has_value(), c.keepAlive) << c.bytes;
  }
}

TEST(HttpRequestReaderTest, PipelinedRequestsComeOutOneByOneHoweverTheyAreSplit) {
  // The third request closes the connection, so "/never" must not come out although its bytes are
  // complete: four requests go in and three results are expected.
  const std::string bytes =
      "GET /one HTTP/1.1\r\nHost: h\r\n\r\n"
      "HEAD /two HTTP/1.1\r\nHost: h\r\n\r\n"
      "\r\n"  // a stray line end between requests is allowed
      "GET /three HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
      "GET /never HTTP/1.1\r\nHost: h\r\n\r\n";
  for (const bool byteByByte : {false, true}) {
    const std::vector<HttpReadResult> results = ReadAll(bytes, byteByByte);
    // Has to be an ASSERT, since the loop below indexes three results.
    ASSERT_EQ(results.size(), 3u) << byteByByte;
    const std::string targets[] = {"/one", "/two", "/three"};
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(std::holds_alternative<HttpRequest>(results[i]));
      EXPECT_EQ(std::get<HttpRequest>(results[i]).target, targets[i]);
    }
    EXPECT_EQ(std::get<HttpRequest>(results[1]).method, HttpMethod::kHead);
  }
  // Taken one at a time: the second waits in the reader until it is asked for.
  HttpRequestReader reader;
  reader.Feed(bytes);
  ASSERT_TRUE(reader.Next().has_value());
  EXPECT_GT(reader.Buffered(), 0u);
  ASSERT_TRUE(reader.Next().has_value());
  ASSERT_TRUE(reader.Next().has_value());
  // The bytes of "/never" were fed along with the rest, yet a fourth call gives nothing because
  // the reader stopped at the third request.
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_TRUE(reader.Stopped());
}

TEST(HttpRequestReaderTest, AnUnfinishedRequestWaitsForItsRest) {
  HttpRequestReader reader;
  // Ends after a complete header line but without the empty line that closes the head. Next gives
  // nothing here, and Stopped being false is what separates waiting from a closed connection.
  reader.Feed("GET / HTTP/1.1\r\nHost: h\r\n");
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_FALSE(reader.Stopped());
  reader.Feed("\r\n");
  std::optional<HttpReadResult> result = reader.Next();
  ASSERT_TRUE(result && std::holds_alternative<HttpRequest>(*result));
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(HttpRequestReaderTest, TheHeadIsBoundedAtItsLastByte) {
  // A head of exactly n bytes, request line to the empty line.
  const auto headOf = [](std::size_t n) {
    // The fill makes up the difference: start is 33 bytes and end is 4, so n = 100 gets 63 fill
    // characters. n must be at least 37, or the unsigned subtraction wraps to a huge length.
    const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(n - start.size() - end.size(), 'a') + end;
  };
  struct Case {
    std::string bytes;
    // Empty when the last result must be a request.
    std::optional<int> refusal;
  };
  // The limit itself is allowed and one byte more is refused. A head that never ends must be
  // refused without waiting for its empty line, and an overlong target counts against the same
  // bound and gets the same 431. In the last row twice the limit may arrive in one receive, so the
  // bound cannot simply be put on the bytes buffered.
  const Case cases[] = {
      {headOf(kMaxRequestHead), std::nullopt},
      {headOf(kMaxRequestHead + 1), 431},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Fill: " + std::string(2 * kMaxRequestHead, 'a'), 431},  // never ends
      {"GET /" + std::string(kMaxRequestHead, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 431},
      // The bound is per request: two heads of the whole size in a row.
      {headOf(kMaxRequestHead) + headOf(kMaxRequestHead), std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      const std::vector<HttpReadResult> results = ReadAll(c.bytes, byteByByte);
      ASSERT_FALSE(results.empty());
      // Only the last result may be a refusal, as these refusals close the connection and nothing
      // can follow them.
      for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_TRUE(std::holds_alternative<HttpRequest>(results[i]));
      if (c.refusal) {
        ASSERT_TRUE(std::holds_alternative<HttpRefusal>(results.back())) << c.bytes.size();
        EXPECT_EQ(std::get<HttpRefusal>(results.back()).status, *c.refusal);
        EXPECT_TRUE(std::get<HttpRefusal>(results.back()).closeConnection);
      } else {
        EXPECT_TRUE(std::holds_alternative<HttpRequest>(results.back())) << c.bytes.size();
      }
    }
  }
}

TEST(HttpRequestReaderTest, WhatTheFrontDoesNotServeIsRefusedWithItsStatus) {
  // The close field is the expected closeConnection: whether the connection must end after the
  // refusal has been answered.
  struct Case {
    std::string bytes;
    int status;
    bool close;
  };
  // Some rows depend on which check wins. A POST with a body gets 405, not 413, but still closes
  // because its body stays unread; with no body or a length of 0 the connection may stay open.
  // CONNECT closes even without a body. Content-Length together with Transfer-Encoding is
  // malformed, so it gives 400 rather than 413. The row with a NUL byte needs the s suffix, since
  // a plain literal would be cut off at the NUL when it becomes a std::string.
  const Case cases[] = {
      // Bodies: the front takes none, and never reads one.
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 413, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413, true},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 413, true},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na=b", 405, true},
      // Methods the parser knows but the front does not serve; read whole,
      // so the connection may go on as the request asked.
      {"POST /x HTTP/1.1\r\nHost: h\r\n\r\n", 405, false},
      {"DELETE /x HTTP/1.1\r\nHost: h\r\n\r\n", 405, false},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 405, false},
      {"PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405, false},
      {"DELETE /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 405, true},
      {"DELETE /x HTTP/1.0\r\n\r\n", 405, true},
      {"CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\n\r\n", 405, true},
      // Methods it does not know.
      {"BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", 501, true},
      {"GETS / HTTP/1.1\r\nHost: h\r\n\r\n", 501, true},
      // Versions other than 1.x.
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505, true},
      {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", 505, true},
      // Malformed.
      {"GET / HTTP/1.1\r\n\r\n", 400, true},  // HTTP/1.1 without Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic a\r\nAuthorization: Basic b\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nRange: bytes=0-1\r\nRange: bytes=2-3\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nIf-Range: \"a\"\r\nIf-Range: \"b\"\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHo\x01st: h\r\n\r\n", 400, true},
      {"GET /a\x01"
       "b HTTP/1.1\r\nHost: h\r\n\r\n",
       400, true},
      {"GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400, true},
      {"GET / HTTP/1.1 extra\r\nHost: h\r\n\r\n", 400, true},
      {"GET / HTTP/x.1\r\nHost: h\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\rHost: h\r\n\r\n", 400, true},
      {"GET /\0 HTTP/1.1\r\nHost: h\r\n\r\n"s, 400, true},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      const std::vector<HttpReadResult> results = ReadAll(c.bytes, byteByByte);
      // Exactly one result also shows that bytes after the head, such as "hello" or the chunk
      // lines, are not taken for another request. Fed byte by byte, they arrive only after the
      // refusal has been given, and the outcome must be the same.
      ASSERT_EQ(results.size(), 1u) << c.bytes;
      ASSERT_TRUE(std::holds_alternative<HttpRefusal>(results[0])) << c.bytes;
      EXPECT_EQ(std::get<HttpRefusal>(results[0]).status, c.status) << c.bytes;
      EXPECT_EQ(std::get<HttpRefusal>(results[0]).closeConnection, c.close) << c.bytes;
    }
  }
}

TEST(HttpRequestReaderTest, AfterARefusalThatClosesNothingMoreIsRead) {
  HttpRequestReader reader;
  // The announced body of 4 bytes would be just the "GET " of what follows, and reading on from
  // there would start in the middle of a line. So the reader must not look for a request in
  // anything behind the refused head.
  reader.Feed("GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::optional<HttpReadResult> result = reader.Next();
  ASSERT_TRUE(result && std::holds_alternative<HttpRefusal>(*result));
  EXPECT_TRUE(reader.Stopped());
  // Bytes that had already arrived are dropped with the refusal; the next Feed shows that later
  // ones are not stored either.
  EXPECT_EQ(reader.Buffered(), 0u);
  reader.Feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(reader.Buffered(), 0u);
  EXPECT_FALSE(reader.Next().has_value());
}

TEST(HttpRequestReaderTest, AfterA405ThatKeepsTheConnectionTheNextRequestIsRead) {
  HttpRequestReader reader;
  // The DELETE has no body, so its end is known and the following GET starts at a clear boundary.
  // This is the difference from the refusal above, where an unread body lies in between.
  reader.Feed("DELETE /x HTTP/1.1\r\nHost: h\r\n\r\nGET /y HTTP/1.1\r\nHost: h\r\n\r\n");
  std::optional<HttpReadResult> first = reader.Next();
  ASSERT_TRUE(first && std::holds_alternative<HttpRefusal>(*first));
  EXPECT_EQ(std::get<HttpRefusal>(*first).status, 405);
  EXPECT_FALSE(reader.Stopped());
  std::optional<HttpReadResult> second = reader.Next();
  ASSERT_TRUE(second && std::holds_alternative<HttpRequest>(*second));
  EXPECT_EQ(std::get<HttpRequest>(*second).target, "/y");
}

TEST(HttpRequestReaderTest, AnUpgradeIsIgnoredAndTheRequestServed) {
  // After an accepted upgrade the following bytes would belong to another protocol. Here they must
  // still be read as HTTP, so both requests come out, and "Connection: Upgrade" must not count as
  // a wish to close.
  const std::vector<HttpReadResult> results = ReadAll(
      "GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: h\r\n\r\n",
      false);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<HttpRequest>(results[0]));
  ASSERT_TRUE(std::holds_alternative<HttpRequest>(results[1]));
  EXPECT_EQ(std::get<HttpRequest>(results[1]).target, "/next");
}

}  // namespace
}  // namespace velmor::web
