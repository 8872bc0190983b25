// Reads HTTP/1.1 requests from a connection's bytes, without touching a
// socket: the loop hands it what each receive brought, and takes out the
// requests one at a time, when it is ready to answer the next. The parsing
// itself is http-parser's; this reader adds what the browser front allows
// and what it refuses.
//
// The front only serves pages and downloads, so a request is a GET or a HEAD
// with no body. What else arrives is refused with the status to answer and
// whether the connection must close:
// - a head (request line and header lines, to the empty line that ends it)
//   over kMaxRequestHead bytes: 431, close;
// - a request with a body (Content-Length above 0, or any Transfer-Encoding):
//   413, close. 411 would ask for a length and 405 blames the method, while
//   the front refuses any content at all; the body is never read, so the
//   connection cannot go on;
// - a method the parser knows other than GET and HEAD: 405 (the answer names
//   kAllowedMethods in Allow). A 405 request without a body has been read to
//   its end, so the connection stays open if the request allowed it;
// - a method the parser does not know: 501, close;
// - an HTTP version other than 1.x: 505, close;
// - anything malformed, a request of HTTP/1.1 without Host, or a header that
//   may appear once (Host, Authorization, Range, If-Range) given twice: 400,
//   close.
// After a refusal that closes, or after a request that does not keep the
// connection alive, the reader takes no more bytes: the answer is the last
// thing the connection carries.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmor::web {

// The most bytes of a request's head: far above what a browser sends (its
// cookies are the usual bulk, and the front sets none), and small enough that
// a connection that never ends its head costs little.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;

// The value of the Allow header that a 405 answer carries.
inline constexpr std::string_view kAllowedMethods = "GET, HEAD";

enum class HttpMethod { kGet, kHead };

// The header values the front uses, as they came (blanks around them
// trimmed); std::nullopt when the request has no such header. Headers that
// may be lists (Accept-Language, Accept-Encoding, If-None-Match, Connection)
// given more than once are joined with ", ", as HTTP allows.
struct HttpRequestHeaders {
  std::optional<std::string> host;
  std::optional<std::string> authorization;
  std::optional<std::string> acceptLanguage;
  std::optional<std::string> range;
  std::optional<std::string> ifNoneMatch;
  std::optional<std::string> ifRange;
  std::optional<std::string> acceptEncoding;
  std::optional<std::string> connection;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  // The request target exactly as it came: parse it with ParseRequestTarget.
  std::string target;
  unsigned versionMajor = 1;
  unsigned versionMinor = 1;
  // The connection may carry another request after this one's answer
  // (HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive).
  bool keepAlive = false;
  HttpRequestHeaders headers;
};

struct HttpRefusal {
  int status = 400;
  bool closeConnection = true;
};

using HttpReadResult = std::variant<HttpRequest, HttpRefusal>;

class HttpRequestReader {
 public:
  HttpRequestReader();
  ~HttpRequestReader();
  HttpRequestReader(const HttpRequestReader&) = delete;
  HttpRequestReader& operator=(const HttpRequestReader&) = delete;

  // Keeps the bytes of one receive until Next reads them. Ignored once the
  // reader has stopped.
  void Feed(std::string_view bytes);

  // The next request or refusal, or std::nullopt while the bytes kept hold
  // no whole request (or once the reader has stopped). Requests come out in
  // the order they arrived, one per call.
  std::optional<HttpReadResult> Next();

  // The reader takes no more bytes: it refused a request and the connection
  // must close, or a request asked the connection to close after its answer.
  bool Stopped() const { return stopped_; }
  // Bytes received and not yet read; the loop reads no more from the
  // connection while a request waits, so this stays within one receive and
  // one head.
  std::size_t Buffered() const { return pending_.size() - offset_; }

 private:
  struct Parser;
  // The connection's last answer is decided: no more bytes are kept.
  HttpReadResult Stop(HttpRefusal refusal);
  void StopReading();

  std::unique_ptr<Parser> parser_;
  std::string pending_;
  std::size_t offset_ = 0;     // bytes of pending_ already read
  std::size_t headBytes_ = 0;  // bytes of the current request read so far
  bool stopped_ = false;
};

}  // namespace velmor::web
