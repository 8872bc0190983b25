// The front's URL scheme: which targets name which page, and the paths the
// pages link to reading back as the same page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/front_routes.h"
#include "web/request_target.h"

namespace velmor::web {
namespace {

// Sends request targets through ParseRequestTarget and then ParseRoute, and compares the kind,
// key, query or feed segments that come out with tables of expected values. RouteOf is the shared
// way in for these checks. The path builders are tested twice: against literal strings, which
// fixes the spelling of the links, and by routing what they build, which shows that both
// directions agree. kKey is the well-formed key the cases share; dropping, adding or changing one
// character of it gives the malformed ones.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// A target that does not parse fails the test but still yields a default Route, so the rest of a
// table runs. ASSERT_TRUE cannot stand here because it returns without a value.
Route RouteOf(const std::string& target) {
  const std::optional<RequestTarget> parsed = ParseRequestTarget(target);
  EXPECT_TRUE(parsed.has_value()) << target;
  return parsed ? ParseRoute(*parsed) : Route{};
}

// Used in failure messages. There is no default label, so a compiler that warns about unhandled
// enumerators can point here when a kind is added.
const char* KindName(RouteKind kind) {
  switch (kind) {
    case RouteKind::kHome:
      return "home";
    case RouteKind::kRoot:
      return "root";
    case RouteKind::kArchive:
      return "archive";
    case RouteKind::kCabinet:
      return "cabinet";
    case RouteKind::kDownload:
      return "download";
    case RouteKind::kSearch:
      return "search";
    case RouteKind::kOpds:
      return "opds";
    case RouteKind::kNotFound:
      return "not found";
  }
  return "?";
}

TEST(FrontRoutesTest, TargetsNameTheirPagesByKey) {
  const std::string key = kKey;
  struct Case {
    std::string target;
    RouteKind kind;
    std::string key;  // expected for the keyed kinds
  };
  // The r, a and c pages accept one trailing slash but not two. Rows outside the scheme expect an
  // empty key even where a good one is present, as in "/r/" + key + "/x".
  const Case cases[] = {
      {"/", RouteKind::kHome, ""},
      {"/?q=x", RouteKind::kHome, ""},
      {"/r/" + key, RouteKind::kRoot, key},
      {"/r/" + key + "/", RouteKind::kRoot, key},
      {"/a/" + key, RouteKind::kArchive, key},
      {"/a/" + key + "/", RouteKind::kArchive, key},
      {"/c/" + key, RouteKind::kCabinet, key},
      {"/c/" + key + "/?x=1", RouteKind::kCabinet, key},
      {"http://host:8080/c/" + key, RouteKind::kCabinet, key},
      // The last segment only dresses the download: any name ending in .pdf.
      {"/b/" + key + "/binder.pdf", RouteKind::kDownload, key},
      {"/b/" + key + "/%E8%AB%8B%E6%B1%82%E6%9B%B8.pdf", RouteKind::kDownload, key},
      {"/b/" + key + "/other%20name.PDF", RouteKind::kDownload, key},
      {"/b/" + key + "/a%2Fb.pdf", RouteKind::kDownload, key},
      {"/b/" + key + "/.pdf", RouteKind::kDownload, key},
      // Outside the scheme.
      {"/favicon.ico", RouteKind::kNotFound, ""},
      {"/robots.txt", RouteKind::kNotFound, ""},
      {"//", RouteKind::kNotFound, ""},
      {"/r", RouteKind::kNotFound, ""},
      {"/r/", RouteKind::kNotFound, ""},
      {"/r/" + key + "/x", RouteKind::kNotFound, ""},
      {"/r/" + key + "//", RouteKind::kNotFound, ""},
      {"/x/" + key, RouteKind::kNotFound, ""},
      {"/R/" + key, RouteKind::kNotFound, ""},
      // Keys have one shape: 32 lower-case hex digits, nothing encoded in them.
      {"/r/0123456789ABCDEF0123456789ABCDEF", RouteKind::kNotFound, ""},
      {"/r/" + key.substr(1), RouteKind::kNotFound, ""},
      {"/r/" + key + "0", RouteKind::kNotFound, ""},
      {"/r/0123456789abcdef%2F123456789abcdef", RouteKind::kNotFound, ""},
      {"/c/0123456789abcdef0123456789abcde%2F", RouteKind::kNotFound, ""},
      {"/c/%2e%2e%2f", RouteKind::kNotFound, ""},
      {"/a/0123456789abcdeg0123456789abcdef", RouteKind::kNotFound, ""},
      // A download needs its key and a .pdf segment, and nothing after it.
      {"/b/" + key, RouteKind::kNotFound, ""},
      {"/b/" + key + "/", RouteKind::kNotFound, ""},
      {"/b/" + key + "/binder", RouteKind::kNotFound, ""},
      {"/b/" + key + "/binder.pdf.txt", RouteKind::kNotFound, ""},
      {"/b/" + key + "/binder.pdf/", RouteKind::kNotFound, ""},
      {"/b/" + key + "/binder.pdf/x.pdf", RouteKind::kNotFound, ""},
      {"/b/binder.pdf", RouteKind::kNotFound, ""},
      {"/b/nokey/binder.pdf", RouteKind::kNotFound, ""},
      {"/search/x", RouteKind::kNotFound, ""},
      {"/searches", RouteKind::kNotFound, ""},
  };
  for (const Case& c : cases) {
    const Route route = RouteOf(c.target);
    EXPECT_EQ(route.kind, c.kind) << c.target << " read as " << KindName(route.kind);
    // Checked for the unkeyed kinds too, so a rejected target must not leave a half-read key in
    // the route.
    EXPECT_EQ(route.key, c.key) << c.target;
  }
}

TEST(FrontRoutesTest, SearchCarriesItsDecodedQuery) {
  struct Case {
    std::string target;
    std::u16string query;
  };
  // A missing q and an empty q both give an empty query. Both + and %20 decode to a space, the
  // first q wins over a later one, and the percent-encoded bytes are read as UTF-8. The decoded
  // query keeps its markup characters as they are.
  const Case cases[] = {
      {"/search", u""},
      {"/search?", u""},
      {"/search?q=", u""},
      {"/search?q=abc", u"abc"},
      {"/search?q=a+b%20c", u"a b c"},
      {"/search?x=1&q=%E8%AB%8B%E6%B1%82&q=second", u"請求"},
      {"/search?q=%3Cscript%3E%26%2F", u"<script>&/"},
  };
  for (const Case& c : cases) {
    const Route route = RouteOf(c.target);
    EXPECT_EQ(route.kind, RouteKind::kSearch) << c.target;
    EXPECT_EQ(route.query, c.query) << c.target;
  }
}

TEST(FrontRoutesTest, EverythingUnderOpdsIsKeptForTheFeeds) {
  using Segments = std::vector<std::u16string>;
  struct Case {
    std::string target;
    Segments rest;
  };
  // "/opds" has no segments while "/opds/" has one empty segment, so the two stay distinguishable.
  // The path is split before it is decoded: a%2Fb remains one segment holding a slash. The query
  // string is not part of the segments.
  const Case cases[] = {
      {"/opds", {}},
      {"/opds/", {u""}},
      {"/opds/r/abc", {u"r", u"abc"}},
      {"/opds/search?q=x", {u"search"}},
      {"/opds/a%2Fb", {u"a/b"}},
  };
  for (const Case& c : cases) {
    const Route route = RouteOf(c.target);
    EXPECT_EQ(route.kind, RouteKind::kOpds) << c.target;
    EXPECT_EQ(route.opdsSegments, c.rest) << c.target;
  }
  // The prefix has to match the whole first segment, not just its opening letters.
  EXPECT_EQ(RouteOf("/opdsx").kind, RouteKind::kNotFound);
  EXPECT_EQ(RouteOf("/x/opds").kind, RouteKind::kNotFound);
}

TEST(FrontRoutesTest, BuildersWriteTheScheme) {
  EXPECT_EQ(HomePath(), "/");
  EXPECT_EQ(RootPath(kKey), std::string("/r/") + kKey);
  EXPECT_EQ(ArchivePath(kKey), std::string("/a/") + kKey);
  EXPECT_EQ(CabinetPath(kKey), std::string("/c/") + kKey);
  EXPECT_EQ(DownloadPath(kKey, u"請求書"), std::string("/b/") + kKey + "/%E8%AB%8B%E6%B1%82%E6%9B%B8.pdf");
  // A slash in the name becomes an underscore, and a name that already ends in .pdf gets no second
  // extension.
  EXPECT_EQ(DownloadPath(kKey, u"a/b.pdf"), std::string("/b/") + kKey + "/a_b.pdf");
  // The plus sign must be written as %2B, since the reader turns a bare + into a space; a bare &
  // or # would cut the query short.
  EXPECT_EQ(SearchPath(u"a b&c=d+e#f"), "/search?q=a%20b%26c%3Dd%2Be%23f");
  // A key is only ever hex; should anything else be handed in, it stays one
  // segment.
  EXPECT_EQ(RootPath("a/b?c"), "/r/a%2Fb%3Fc");
}

TEST(FrontRoutesTest, BuiltPathsReadBackAsTheirPages) {
  const std::u16string names[] = {
      u"binder",
      u"請求書 第1巻",
      u"<script>alert(1)</script>",
      u"\"'><img src=x onerror=alert(1)>",
      u"&",
      u"%2e%2e%2f",
      u"..",
      u"a/b\\c",
      u"",
      u"report.PDF",
      u"\U0001F600 #?+",
  };
  for (const std::u16string& name : names) {
    // Only kind and key are compared, because the name may change on the way: a/b.pdf is written
    // as a_b.pdf. Even the empty name must produce a segment that ends in .pdf.
    const Route download = RouteOf(DownloadPath(kKey, name));
    EXPECT_EQ(download.kind, RouteKind::kDownload) << DownloadPath(kKey, name);
    EXPECT_EQ(download.key, kKey);

    const Route search = RouteOf(SearchPath(name));
    EXPECT_EQ(search.kind, RouteKind::kSearch) << SearchPath(name);
    // Unlike a download's name, the query must come back exactly. For "%2e%2e%2f" that needs the
    // percent signs themselves encoded, or decoding would yield "../".
    EXPECT_EQ(search.query, name) << SearchPath(name);
  }
  struct Case {
    std::string path;
    RouteKind kind;
  };
  const Case cases[] = {
      {HomePath(), RouteKind::kHome},
      {RootPath(kKey), RouteKind::kRoot},
      {ArchivePath(kKey), RouteKind::kArchive},
      {CabinetPath(kKey), RouteKind::kCabinet},
      {std::string(kSearchPath), RouteKind::kSearch},
      {std::string(kOpdsPath), RouteKind::kOpds},
  };
  for (const Case& c : cases) {
    const Route route = RouteOf(c.path);
    EXPECT_EQ(route.kind, c.kind) << c.path;
    // The three kinds left out here carry no key; the others must return the key they were built
    // with.
    if (c.kind != RouteKind::kHome && c.kind != RouteKind::kSearch && c.kind != RouteKind::kOpds) {
      EXPECT_EQ(route.key, kKey) << c.path;
    }
  }
}

}  // namespace
}  // namespace velmor::web
