// The head of the front's answers: the status line and header lines, with
// the headers that every answer carries. Every value that reaches a header
// comes from the front itself (names of its own making, numbers, percent-
// encoded or ASCII-cleaned names), never raw bytes from the library or the
// request; HeaderValueIsSafe guards that in one place.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "Not Found" for 404, and so on; "Unknown" for a status the front never sends.
std::string_view ReasonPhrase(int status);

// No CR, LF or other control character, and ASCII only: a value that could
// end its line or smuggle a header never reaches the wire.
bool HeaderValueIsSafe(std::string_view value);

// The IMF-fixdate of a Date or Last-Modified header ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::chrono::system_clock::time_point when);

struct ResponseHead {
  int status = 200;
  HeaderList headers;
  // Content-Length, when the answer has a body of known length (every answer
  // of the front has; a 304 has none).
  std::optional<std::int64_t> contentLength;
  // "Connection: close" is sent, and the connection closes after the answer.
  bool closeConnection = false;
};

// The status line, Date, the headers, Content-Length, Connection when it
// closes, and the empty line. A header whose value is not safe is left out.
std::string FormatResponseHead(const ResponseHead& head, std::chrono::system_clock::time_point now);

// Headers that every answer of the front carries: nothing it sends may be
// sniffed into another type, framed by another site, or leak its address.
void AddCommonHeaders(HeaderList& headers);

}  // namespace velmor::web
