/*
 * Builds the text of an HTTP/1.1 response head in one string. FormatResponseHead takes the phrase
 * from ReasonPhrase and the date from HttpDate, and puts each listed name and value through
 * HeaderValueIsSafe. It does not call AddCommonHeaders, so those headers must be in the list
 * beforehand. The functions share no state.
 */
#include "web/http_response.h"

#include <cstdio>

namespace velmor::web {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

bool HeaderValueIsSafe(std::string_view value) {
  for (const char c : value) {
    // The cast gives 0 to 255 even where char is signed, so a UTF-8 byte such as 0xE3 fails the
    // upper test, as DEL does.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte >= 0x7f) return false;
  }
  return true;
}

std::string HttpDate(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds toward the past, so the time of day is not negative before 1970: one second
  // before the epoch is 31 Dec 1969, 23:59:59.
  const sys_days day = floor<days>(when);
  const year_month_day date(day);
  const weekday dayOfWeek(day);
  const hh_mm_ss time(floor<seconds>(when - day));
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  // c_encoding counts from Sunday as 0, but months count from 1, hence the minus 1.
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[dayOfWeek.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

std::string FormatResponseHead(const ResponseHead& head, std::chrono::system_clock::time_point now) {
  std::string text = "HTTP/1.1 " + std::to_string(head.status) + " ";
  text += ReasonPhrase(head.status);
  text += "\r\nDate: " + HttpDate(now) + "\r\n";
  for (const auto& [name, value] : head.headers) {
    // An unsafe name or value drops the whole line silently; the rest of the head still goes out.
    if (!HeaderValueIsSafe(name) || !HeaderValueIsSafe(value)) continue;
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  // Tests presence, not the number: a length of 0 still sends "Content-Length: 0".
  if (head.contentLength) text += "Content-Length: " + std::to_string(*head.contentLength) + "\r\n";
  if (head.closeConnection) text += "Connection: close\r\n";
  text += "\r\n";
  return text;
}

// Appends without looking for duplicates, so a second call on one list would send each header
// twice.
void AddCommonHeaders(HeaderList& headers) {
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("Referrer-Policy", "no-referrer");
  headers.emplace_back("X-Frame-Options", "DENY");
}

}  // namespace velmor::web
