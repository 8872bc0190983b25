// The library as an OPDS 1.2 catalog, for e-reader apps: Atom feeds that
// walk the same roots, archives and cabinets as the browser pages, and hand
// each binder over by the same download URL.
//
//   /opds                     navigation feed of the roots
//   /opds/r/<rootKey>         navigation feed of a root's archives
//   /opds/a/<archiveKey>      navigation feed of an archive's cabinets
//   /opds/c/<cabinetKey>      acquisition feed of a cabinet's binders (?page=N)
//   /opds/search?q=<query>    acquisition feed of the binders found (?page=N)
//   /opds/search.xml          the OpenSearch description pointing at the above
//
// Feeds are built as a DOM and serialized by pugixml, never pasted together
// from strings: every library name and query reaches the XML as text, so a
// name full of markup stays a name. Nothing here looks at a socket or a
// clock; the caller hands in the request's origin, language and the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/front_pages.h"
#include "web/library_index.h"
#include "web/request_target.h"

namespace velmor::web {

inline constexpr std::string_view kNavigationFeedType = "application/atom+xml;profile=opds-catalog;kind=navigation";
inline constexpr std::string_view kAcquisitionFeedType = "application/atom+xml;profile=opds-catalog;kind=acquisition";
inline constexpr std::string_view kOpenSearchType = "application/opensearchdescription+xml";
inline constexpr std::string_view kAcquisitionRel = "http://opds-spec.org/acquisition";
inline constexpr std::string_view kOpdsSearchDescriptionPath = "/opds/search.xml";

// Binders on one page of an acquisition feed: a reader shows a page at once,
// and a cabinet of thousands of binders costs one page's XML per request.
inline constexpr std::size_t kOpdsPageSize = 50;

// What a target under /opds names. kCabinet and kSearch carry a page (1 when
// the target has none); a "page" that is not a positive decimal number, or
// any other path, is kNotFound.
struct OpdsRoute {
  enum class Kind { kStart, kRoot, kArchive, kCabinet, kSearch, kSearchDescription, kNotFound };
  Kind kind = Kind::kNotFound;
  std::string key;       // kRoot, kArchive, kCabinet
  std::u16string query;  // kSearch
  std::size_t page = 1;
};

// segments: those after "opds" (Route::opdsSegments); the query parameters
// come from the target.
OpdsRoute ParseOpdsRoute(const std::vector<std::u16string>& segments, const RequestTarget& target);

// The paths the feeds link to, ParseOpdsRoute's inverse. Page 1 has no
// "page" parameter, so that the first page and the feed are one URL.
std::string OpdsStartPath();
std::string OpdsRootPath(std::string_view key);
std::string OpdsArchivePath(std::string_view key);
std::string OpdsCabinetPath(std::string_view key, std::size_t page = 1);
std::string OpdsSearchPath(std::u16string_view query, std::size_t page = 1);

// "urn:uuid:…" made from an index key (32 hex digits): the digits laid out as
// a UUID with the version set to 8 (custom) and the RFC 9562 variant. The
// index makes its keys from digests of the item's place, tagged with its
// kind, so a key already is unique and stable: the same binder keeps its id
// from one catalog to the next, and the ids of different items differ.
std::string OpdsUuidUrn(std::string_view key);

// RFC 3339 in UTC, "2026-12-18T01:30:00Z".
std::string Rfc3339(std::int64_t unixSeconds);

struct OpdsContext {
  // "http://host:port" as the request's Host header named the front, so
  // that links are absolute as the reader reached us; empty: links are
  // absolute paths (resolved by the reader against the feed's URL).
  std::string origin;
  PageLanguage language = PageLanguage::kJapanese;
  // The "updated" of a feed whose binders carry no time, and of binders
  // whose files' times could not be read.
  std::int64_t nowUnixSeconds = 0;
};

// "http://" + the Host header's value, when it reads as a host with an
// optional port (a name of letters, digits, "-", ".", "_" and "~", or an
// IPv6 address in brackets; a port of 1 to 5 digits); empty otherwise, and
// the links fall back to paths. The value is the client's, so it is never
// taken as it comes.
std::string OriginFromHost(std::optional<std::string_view> host);

struct OpdsDocument {
  std::string_view contentType;
  std::string body;  // UTF-8 XML with its declaration
};

// The answer to a route, or std::nullopt when it names nothing: an unknown
// key, a page past the last, or kNotFound (the caller answers 404).
std::optional<OpdsDocument> RenderOpds(const LibraryIndex& index, const OpdsRoute& route, const OpdsContext& context);

std::string RenderOpdsStartFeed(const LibraryIndex& index, const OpdsContext& context);
std::string RenderOpdsRootFeed(const LibraryIndex& index, const IndexedRoot& root, const OpdsContext& context);
std::string RenderOpdsArchiveFeed(const LibraryIndex& index, const IndexedArchive& archive, const OpdsContext& context);
// std::nullopt for a page past the last (an empty cabinet has one, empty, page).
std::optional<std::string> RenderOpdsCabinetFeed(const LibraryIndex& index, const IndexedCabinet& cabinet,
                                                 std::size_t page, const OpdsContext& context);
// Binders whose names or titles hold every word of the query, as the
// browser's search finds them; a blank query finds nothing.
std::optional<std::string> RenderOpdsSearchFeed(const LibraryIndex& index, std::u16string_view query, std::size_t page,
                                                const OpdsContext& context);
std::string RenderOpenSearchDescription(const OpdsContext& context);

}  // namespace velmor::web
