#include "web/front_routes.h"

#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "platform/text.h"
#include "web/download_name.h"
#include "web/library_index.h"
#include "web/url_encoding.h"

namespace velmor::web {
namespace {

using Segments = std::vector<std::u16string>;

// Keys are made by the index in one shape only, so anything else (upper-case
// hex, an encoded "/", a name) is refused here and never reaches a lookup.
bool IsKeyShaped(std::u16string_view segment) {
  if (segment.size() != kKeyLength) return false;
  for (const char16_t c : segment) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

std::string KeyText(std::u16string_view segment) { return std::string(segment.begin(), segment.end()); }

bool EndsWithPdf(std::u16string_view segment) { return platform::EndsWithIgnoringAsciiCase(segment, u".pdf"); }

// "/x/<key>" or "/x/<key>/": the item pages answer both, as a folder would.
std::optional<std::string> PageKey(const Segments& segments) {
  const bool plain = segments.size() == 2;
  const bool trailingSlash = segments.size() == 3 && segments[2].empty();
  if (!(plain || trailingSlash) || !IsKeyShaped(segments[1])) return std::nullopt;
  return KeyText(segments[1]);
}

Route Keyed(RouteKind kind, std::optional<std::string> key) {
  Route route;
  if (!key) return route;
  route.kind = kind;
  route.key = std::move(*key);
  return route;
}

std::string KeyedPath(std::string_view prefix, std::string_view key) {
  std::string path(prefix);
  path += PercentEncode(platform::FromUtf8(key));
  return path;
}

}  // namespace

Route ParseRoute(const RequestTarget& target) {
  const Segments& segments = target.segments;
  Route route;
  if (segments.empty()) {
    route.kind = RouteKind::kHome;
    return route;
  }
  const std::u16string_view first = segments.front();
  if (first == u"opds") {
    route.kind = RouteKind::kOpds;
    route.opdsSegments.assign(segments.begin() + 1, segments.end());
    return route;
  }
  if (first == u"search" && segments.size() == 1) {
    route.kind = RouteKind::kSearch;
    if (const std::u16string* query = target.Find(u"q")) route.query = *query;
    return route;
  }
  if (first == u"r") return Keyed(RouteKind::kRoot, PageKey(segments));
  if (first == u"a") return Keyed(RouteKind::kArchive, PageKey(segments));
  if (first == u"c") return Keyed(RouteKind::kCabinet, PageKey(segments));
  if (first == u"b" && segments.size() == 3 && IsKeyShaped(segments[1]) && EndsWithPdf(segments[2])) {
    return Keyed(RouteKind::kDownload, KeyText(segments[1]));
  }
  // "/favicon.ico" among the rest: the front has no icon, and a browser asks
  // for one on every first visit.
  return route;
}

std::string HomePath() { return "/"; }

std::string RootPath(std::string_view key) { return KeyedPath("/r/", key); }

std::string ArchivePath(std::string_view key) { return KeyedPath("/a/", key); }

std::string CabinetPath(std::string_view key) { return KeyedPath("/c/", key); }

std::string DownloadPath(std::string_view key, std::u16string_view binderName) {
  std::string path = KeyedPath("/b/", key);
  path += '/';
  path += DownloadSegment(binderName);
  return path;
}

std::string SearchPath(std::u16string_view query) {
  std::string path(kSearchPath);
  path += "?q=";
  path += PercentEncode(query);
  return path;
}

}  // namespace velmor::web
