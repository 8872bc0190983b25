// The browser front's URLs, both ways: what a request target names, and the
// paths the pages link to. Items are named by their keys only (a name can
// change, repeat or hold any character); a name appears in a URL just once,
// percent-encoded, to dress a download so that a browser saves it under the
// binder's name. Nothing here looks anything up: a key that names nothing is
// found out later, by the index, never by the file system.
//
//   /                       the library's roots
//   /r/<rootKey>            a root's archives
//   /a/<archiveKey>         an archive's cabinets
//   /c/<cabinetKey>         a cabinet's binders
//   /b/<binderKey>/<x>.pdf  a binder's download (any last segment ending in .pdf,
//                           in any case: it only dresses the URL)
//   /search?q=<query>       the search page
//   /opds, /opds/...        the catalog feeds, served apart
//
// The pages of root, archive and cabinet also answer with a trailing "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/request_target.h"

namespace velmor::web {

enum class RouteKind {
  kHome,
  kRoot,
  kArchive,
  kCabinet,
  kDownload,
  kSearch,
  kOpds,
  kNotFound,
};

struct Route {
  RouteKind kind = RouteKind::kNotFound;
  // kRoot, kArchive, kCabinet, kDownload: the item's key. It has the shape
  // of a key (kKeyLength lower-case hex digits); whether it names anything
  // is the index's to say.
  std::string key;
  // kSearch: the "q" parameter, empty when there is none.
  std::u16string query;
  // kOpds: the decoded segments after "opds", as the target had them ("/opds"
  // has none, "/opds/" one empty one).
  std::vector<std::u16string> opdsSegments;
};

// kNotFound for every target outside the scheme above, a key of another
// shape among them (an encoded "/" in it included).
Route ParseRoute(const RequestTarget& target);

// The paths ParseRoute reads back: keys percent-encoded (they are hex, so
// this only guards), the download's last segment made by DownloadSegment, and
// the query percent-encoded.
std::string HomePath();
std::string RootPath(std::string_view key);
std::string ArchivePath(std::string_view key);
std::string CabinetPath(std::string_view key);
std::string DownloadPath(std::string_view key, std::u16string_view binderName);
std::string SearchPath(std::u16string_view query);

// Where the search form sends its "q" (SearchPath's path without a query).
inline constexpr std::string_view kSearchPath = "/search";
// Where the catalog feeds begin, for the pages' alternate link.
inline constexpr std::string_view kOpdsPath = "/opds";

}  // namespace velmor::web
