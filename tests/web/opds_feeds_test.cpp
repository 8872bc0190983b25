// The catalog feeds, read back with an XML parser as a reader app reads them:
// the links and media types that lead from feed to feed, the pages of a
// large cabinet, ids that stay the same, and hostile names that stay text.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "web/front_routes.h"
#include "web/opds_feeds.h"
#include "web_test_keys.h"

namespace velmor::web {
namespace {

using velmor::test::Key;

// Distinct keys for many binders: the number in hex, padded.
std::string NumberedKey(std::size_t number) {
  // One char more than a key, for the terminating null that snprintf writes.
  char text[kKeyLength + 1];
  // Pads to 32 hex digits, so number 10 ends in 100a and number 0 in 1000. The leading zeros keep
  // these keys apart from those that Key makes by repeating one digit.
  std::snprintf(text, sizeof text, "%032zx", number + 0x1000);
  return text;
}

// Passed in as the current time through Context, so a feed that has to show "now" gives the same
// text on each run.
constexpr std::int64_t kNow = 1798594200;        // 2026-12-30T01:30:00Z
constexpr std::int64_t kBinderTime = 951782400;  // 2000-02-29T00:00:00Z

// One root, one archive, a cabinet of `binders` binders named "Binder <n>"
// and an empty cabinet without a name.
LibraryIndex Library(std::size_t binders) {
  // The items refer to each other by position in the index's vectors, not by key: root 0 holds
  // archive 0, which holds cabinets 0 and 1. A change to one list must keep these numbers in step.
  LibraryIndex index;
  index.roots = {{Key('1'), u"書庫", {0}}};
  index.archives = {{Key('2'), u"Archive", 0, {0, 1}}};
  // The second cabinet has neither name nor binders, which lets the tests reach the "(no name)"
  // title, the single empty page and the fallback for a missing time.
  index.cabinets = {{Key('3'), u"Cabinet", 0, {}}, {Key('4'), u"", 0, {}}};
  for (std::size_t i = 0; i < binders; ++i) {
    IndexedBinder binder;
    binder.key = NumberedKey(i);
    binder.name = u"Binder " + platform::FromUtf8(std::to_string(i + 1));
    // Page counts run 1, 2, 3, 1 and so on. They never reach 0, because a binder without pages is
    // left out of the feeds and would upset the entry counts the tests expect.
    binder.pageCount = 1 + static_cast<int>(i % 3);
    // Each binder is one second newer than the one before, so the last is the newest: with three
    // binders that is kBinderTime + 2.
    binder.updatedUnixSeconds = kBinderTime + static_cast<std::int64_t>(i);
    binder.cabinet = 0;
    // The size before the push_back is the position this binder is about to take, so the cabinet's
    // list has to be extended first.
    index.cabinets[0].binders.push_back(index.binders.size());
    index.binders.push_back(binder);
  }
  // Sealing comes after the names are set, since it prepares the folded texts that a search
  // compares. Tests that add binders of their own afterwards seal the index again.
  index.Seal();
  return index;
}

// With the default empty origin the links come out as bare paths such as "/opds"; with an origin
// they are absolute. The time is fixed at kNow in both cases.
OpdsContext Context(PageLanguage language = PageLanguage::kEnglish, std::string origin = {}) {
  return {std::move(origin), language, kNow};
}

struct Link {
  std::string type;
  std::string href;
};

// A feed as parsed: its head's texts, its links by rel (each rel at most once
// in a feed's head), and its entries.
struct Feed {
  // Owns the parsed tree. The nodes in root and entries are pugixml handles into it, so they are
  // valid only as long as this Feed lives.
  pugi::xml_document document;
  pugi::xml_node root;
  std::map<std::string, Link> links;
  std::vector<pugi::xml_node> entries;
  // A missing child reads as an empty string, because pugixml answers calls on a null node with
  // empty values. An absent element and an empty one therefore look alike here.
  std::string Text(const char* name) const { return root.child(name).text().as_string(); }
};

std::map<std::string, Link> LinksOf(pugi::xml_node node) {
  std::map<std::string, Link> links;
  for (const pugi::xml_node link : node.children("link")) {
    const std::string rel = link.attribute("rel").as_string();
    // An ASSERT would not compile in a function that returns a value, so a repeated rel is
    // reported as a failure and the later link replaces the earlier one in the map.
    EXPECT_EQ(links.count(rel), 0u) << "two links of rel " << rel;
    links[rel] = {link.attribute("type").as_string(), link.attribute("href").as_string()};
  }
  return links;
}

// Parses the feed; the test fails if it is not well-formed Atom.
std::unique_ptr<Feed> ParseFeed(const std::string& xml) {
  // Held on the heap so that the document stays at one address while the Feed is handed to the
  // caller; the node handles point into it.
  auto feed = std::make_unique<Feed>();
  // load_string reads up to the first null character, so a raw null in the feed would cut the text
  // there and the parse would fail on the unclosed elements.
  const pugi::xml_parse_result result = feed->document.load_string(xml.c_str());
  EXPECT_TRUE(result) << result.description() << "\n" << xml;
  feed->root = feed->document.child("feed");
  // pugixml does not resolve namespaces and sees xmlns as a plain attribute. If the root element
  // is not "feed", the node is null, the attribute reads as empty, and this check fails as well.
  EXPECT_STREQ(feed->root.attribute("xmlns").as_string(), "http://www.w3.org/2005/Atom");
  feed->links = LinksOf(feed->root);
  for (const pugi::xml_node entry : feed->root.children("entry")) feed->entries.push_back(entry);
  return feed;
}

// Needs at least one segment, since it steps over the first without looking at it; OpdsRouteOf
// checks that before it calls.
std::vector<std::u16string> SegmentsAfterOpds(const RequestTarget& target) {
  return std::vector<std::u16string>(target.segments.begin() + 1, target.segments.end());
}

OpdsRoute OpdsRouteOf(std::string_view path) {
  const std::optional<RequestTarget> target = ParseRequestTarget(path);
  // The order of the tests matters: the target is checked before it is dereferenced, and the list
  // for emptiness before its first segment is read.
  if (!target || target->segments.empty() || target->segments[0] != u"opds") return {};
  return ParseOpdsRoute(SegmentsAfterOpds(*target), *target);
}

// A round trip: paths built by the writing functions must parse back to the kind, key, query and
// page they were made from. The hand-written paths add forms that those functions do not produce.
TEST(OpdsFeedsTest, RoutesReadWhatThePathsWrite) {
  using Kind = OpdsRoute::Kind;
  struct Case {
    std::string path;
    Kind kind;
    std::string key;
    std::u16string query;
    std::size_t page;
  };
  // A page has to be plain decimal digits, 1 or more, that fit the number type: "%2B1" decodes to
  // "+1" and is refused, and the twenty nines exceed 64 bits. Keys are lower-case hex, so a key of
  // capital C is refused too. A closing slash is accepted after "/opds" and after a root's key,
  // but not after "search.xml".
  const Case cases[] = {
      {"/opds", Kind::kStart, "", u"", 1},
      {"/opds/", Kind::kStart, "", u"", 1},
      {"/opds/search.xml", Kind::kSearchDescription, "", u"", 1},
      {OpdsRootPath(Key('a')), Kind::kRoot, Key('a'), u"", 1},
      {OpdsRootPath(Key('a')) + "/", Kind::kRoot, Key('a'), u"", 1},
      {OpdsArchivePath(Key('b')), Kind::kArchive, Key('b'), u"", 1},
      {OpdsCabinetPath(Key('c')), Kind::kCabinet, Key('c'), u"", 1},
      {OpdsCabinetPath(Key('c'), 3), Kind::kCabinet, Key('c'), u"", 3},
      {OpdsSearchPath(u"議事 a&b=c"), Kind::kSearch, "", u"議事 a&b=c", 1},
      {OpdsSearchPath(u"x", 2), Kind::kSearch, "", u"x", 2},
      {"/opds/search", Kind::kSearch, "", u"", 1},
      {"/opds/c/" + Key('c') + "?page=0", Kind::kNotFound, "", u"", 1},
      {"/opds/c/" + Key('c') + "?page=-1", Kind::kNotFound, "", u"", 1},
      {"/opds/c/" + Key('c') + "?page=two", Kind::kNotFound, "", u"", 1},
      {"/opds/c/" + Key('c') + "?page=99999999999999999999", Kind::kNotFound, "", u"", 1},
      {"/opds/search?q=x&page=%2B1", Kind::kNotFound, "", u"", 1},
      {"/opds/c/" + std::string(kKeyLength, 'C'), Kind::kNotFound, "", u"", 1},
      {"/opds/c/" + Key('c') + "/more", Kind::kNotFound, "", u"", 1},
      {"/opds/x/" + Key('c'), Kind::kNotFound, "", u"", 1},
      {"/opds/b/" + Key('c'), Kind::kNotFound, "", u"", 1},
      {"/opds/search.xml/", Kind::kNotFound, "", u"", 1},
      {"/opds/catalog.xml", Kind::kNotFound, "", u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const OpdsRoute route = OpdsRouteOf(c.path);
    EXPECT_EQ(route.kind, c.kind);
    // For a path that names nothing the kind alone is checked; the other fields of such a route
    // are left open.
    if (c.kind == Kind::kNotFound) continue;
    EXPECT_EQ(route.key, c.key);
    EXPECT_EQ(route.query, c.query);
    EXPECT_EQ(route.page, c.page);
  }
}

TEST(OpdsFeedsTest, IdsAreUuidsMadeFromKeys) {
  // Cut into groups of 8, 4, 4, 4 and 12 digits, the key's third group is "cdef" and its fourth
  // "0123". The c is replaced by 8, and the leading 0 becomes 8 as its bits go from 0000 to 1000.
  const std::string urn = OpdsUuidUrn("0123456789abcdef0123456789abcdef");
  // Version 8 in the third group's first digit; "10" as the top bits of the fourth's.
  EXPECT_EQ(urn, "urn:uuid:01234567-89ab-8def-8123-456789abcdef");
  // Here the fourth group's f, 1111 in bits, becomes 1011, which is b. Six bits of a key are
  // overwritten in all, so two keys that differ in nothing but those bits would get the same id.
  EXPECT_EQ(OpdsUuidUrn(Key('f')), "urn:uuid:ffffffff-ffff-8fff-bfff-ffffffffffff");
  EXPECT_EQ(OpdsUuidUrn(Key('a')), OpdsUuidUrn(Key('a')));
  // These keys differ in their last digit, which the id takes over unchanged.
  EXPECT_NE(OpdsUuidUrn(NumberedKey(1)), OpdsUuidUrn(NumberedKey(2)));
}

TEST(OpdsFeedsTest, TimesAreRfc3339InUtc) {
  // The value 4102444799 is beyond a signed 32-bit count of seconds. The value -1 needs division
  // that rounds down: it belongs to the day before the epoch at second 86399, while rounding
  // towards zero would put it on 1 January 1970.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {kBinderTime, "2000-02-29T00:00:00Z"}, {kNow, "2026-12-30T01:30:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"}, {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(Rfc3339(seconds), text) << seconds;
}

TEST(OpdsFeedsTest, OriginComesOnlyFromAHostThatReadsAsOne) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"192.168.1.5:8080", "http://192.168.1.5:8080"},
      {"nas.local", "http://nas.local"},
      {"[fe80::1]:80", "http://[fe80::1]:80"},
      {"[::1]", "http://[::1]"},
      {std::nullopt, ""},
      {"", ""},
      {"evil.example/path", ""},
      {"a b", ""},
      {"host:", ""},
      {"host:8x", ""},
      {"host:1234567", ""},
      {"[::1", ""},
      {"[zz]", ""},
      {"user@host", ""},
      {"\"><x", ""},
  };
  for (const auto& [host, origin] : cases) EXPECT_EQ(OriginFromHost(host), origin) << host.value_or("(none)");
}

TEST(OpdsFeedsTest, NavigationFeedsLeadFromTheStartToTheCabinets) {
  const LibraryIndex index = Library(3);
  const OpdsContext context = Context();
  struct Case {
    const char* what;
    std::string xml;
    std::string self;
    std::string up;
    std::string title;
    // Each entry's title, subsection link and its type.
    std::vector<std::tuple<std::string, std::string, std::string_view>> entries;
  };
  // The link types follow what lies behind them: roots and archives lead to further navigation
  // feeds, while cabinets list downloads and so are acquisition feeds. The start feed has nothing
  // above it and names itself as "up".
  const Case cases[] = {
      {"start",
       RenderOpdsStartFeed(index, context),
       "/opds",
       "/opds",
       "Library",
       {{"書庫", OpdsRootPath(Key('1')), kNavigationFeedType}}},
      {"root",
       RenderOpdsRootFeed(index, index.roots[0], context),
       OpdsRootPath(Key('1')),
       "/opds",
       "書庫",
       {{"Archive", OpdsArchivePath(Key('2')), kNavigationFeedType}}},
      {"archive",
       RenderOpdsArchiveFeed(index, index.archives[0], context),
       OpdsArchivePath(Key('2')),
       OpdsRootPath(Key('1')),
       "Archive",
       {{"Cabinet", OpdsCabinetPath(Key('3')), kAcquisitionFeedType},
        {"(no name)", OpdsCabinetPath(Key('4')), kAcquisitionFeedType}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto feed = ParseFeed(c.xml);
    EXPECT_EQ(feed->Text("title"), c.title);
    // rfind with position 0 can match at the very beginning only, which makes it a test for a
    // prefix.
    EXPECT_EQ(feed->Text("id").rfind("urn:uuid:", 0), 0u);
    EXPECT_FALSE(feed->Text("updated").empty());
    // as_string gives a const char*. With a std::string on the other side the characters are
    // compared; two plain pointers would be compared as addresses.
    EXPECT_EQ(feed->root.child("author").child("name").text().as_string(), std::string("VelmorManager"));
    // The map's operator[] adds an empty Link for a rel that is not there, so a missing link fails
    // the comparison instead of crashing.
    EXPECT_EQ(feed->links["self"].href, c.self);
    EXPECT_EQ(feed->links["self"].type, kNavigationFeedType);
    EXPECT_EQ(feed->links["start"].href, "/opds");
    EXPECT_EQ(feed->links["start"].type, kNavigationFeedType);
    EXPECT_EQ(feed->links["up"].href, c.up);
    EXPECT_EQ(feed->links["up"].type, kNavigationFeedType);
    EXPECT_EQ(feed->links["search"].href, "/opds/search.xml");
    EXPECT_EQ(feed->links["search"].type, kOpenSearchType);
    // Stops the test on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(feed->entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const auto& [title, href, type] = c.entries[i];
      const pugi::xml_node entry = feed->entries[i];
      EXPECT_EQ(entry.child("title").text().as_string(), title);
      EXPECT_EQ(std::string(entry.child("id").text().as_string()).rfind("urn:uuid:", 0), 0u);
      EXPECT_FALSE(std::string(entry.child("content").text().as_string()).empty());
      auto links = LinksOf(entry);
      EXPECT_EQ(links["subsection"].href, href);
      EXPECT_EQ(links["subsection"].type, type);
    }
  }
  // The feed's time is its newest binder's; the empty cabinet's entry has
  // none to show and shows now.
  const auto archive = ParseFeed(RenderOpdsArchiveFeed(index, index.archives[0], context));
  EXPECT_EQ(archive->Text("updated"), Rfc3339(kBinderTime + 2));
  EXPECT_EQ(archive->entries[1].child("updated").text().as_string(), Rfc3339(kNow));
}

TEST(OpdsFeedsTest, ACabinetComesInPagesOfFifty) {
  // At 50 to a page, 120 binders make 50 + 50 + 20: a first page without "previous", a middle one
  // with both neighbours, and a last one without "next".
  const LibraryIndex index = Library(120);
  const IndexedCabinet& cabinet = index.cabinets[0];
  const std::string first = OpdsCabinetPath(cabinet.key);
  const std::string second = OpdsCabinetPath(cabinet.key, 2);
  const std::string third = OpdsCabinetPath(cabinet.key, 3);
  // Page 1 is written without a page parameter, so the cabinet's plain path and its first page are
  // one address.
  EXPECT_EQ(second, first + "?page=2");
  struct Case {
    std::size_t page;
    std::size_t entries;
    std::string self, previous, next;  // empty: no such link
    std::string firstTitle;
  };
  const Case cases[] = {
      {1, 50, first, "", second, "Binder 1"},
      {2, 50, second, first, third, "Binder 51"},
      {3, 20, third, second, "", "Binder 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::optional<std::string> xml = RenderOpdsCabinetFeed(index, cabinet, c.page, Context());
    ASSERT_TRUE(xml);
    const auto feed = ParseFeed(*xml);
    EXPECT_EQ(feed->Text("title"), "Cabinet");
    EXPECT_EQ(feed->entries.size(), c.entries);
    EXPECT_EQ(feed->entries.front().child("title").text().as_string(), c.firstTitle);
    EXPECT_EQ(feed->links["self"].href, c.self);
    EXPECT_EQ(feed->links["first"].href, first);
    EXPECT_EQ(feed->links["last"].href, third);
    // count is asked first because operator[] would insert the missing rel, and the loop below
    // would then find it and check the type of an empty link.
    EXPECT_EQ(feed->links.count("previous") ? feed->links["previous"].href : "", c.previous);
    EXPECT_EQ(feed->links.count("next") ? feed->links["next"].href : "", c.next);
    EXPECT_EQ(feed->links["up"].href, OpdsArchivePath(Key('2')));
    for (const char* rel : {"self", "first", "last", "previous", "next"}) {
      if (feed->links.count(rel)) {
        EXPECT_EQ(feed->links[rel].type, kAcquisitionFeedType) << rel;
      }
    }
    // Every page has the same id: the pages are one feed.
    EXPECT_EQ(feed->Text("id"), OpdsUuidUrn(cabinet.key));
  }
  // Page 4 would begin at binder 151 of 120, so there is no feed at all rather than an empty one.
  EXPECT_FALSE(RenderOpdsCabinetFeed(index, cabinet, 4, Context()));
  // An empty cabinet has its one, empty, page.
  const std::optional<std::string> empty = RenderOpdsCabinetFeed(index, index.cabinets[1], 1, Context());
  // Zero binders still make one page, so page 1 exists and is its own last page, while page 2 does
  // not.
  ASSERT_TRUE(empty);
  const auto feed = ParseFeed(*empty);
  EXPECT_TRUE(feed->entries.empty());
  EXPECT_EQ(feed->links["last"].href, OpdsCabinetPath(Key('4')));
  EXPECT_EQ(feed->links.count("next"), 0u);
  EXPECT_FALSE(RenderOpdsCabinetFeed(index, index.cabinets[1], 2, Context()));
}

TEST(OpdsFeedsTest, BinderEntriesCarryTheirDownload) {
  LibraryIndex index = Library(3);
  index.binders[0].name = u"議事録";
  index.binders[0].pageCount = 2;
  index.binders[1].pageCount = 1;
  index.binders[2].pageCount = 12;
  // A time of 0 counts as unknown: this binder's entry is expected to show kNow.
  index.binders[2].updatedUnixSeconds = 0;
  // A binder of the unnamed cabinet: its author falls back to the product.
  IndexedBinder orphan = index.binders[0];
  // The copy needs a key of its own, since the loop below finds a binder's entry by the id made
  // from its key.
  orphan.key = Key('e');
  orphan.cabinet = 1;
  index.cabinets[1].binders.push_back(index.binders.size());
  index.binders.push_back(orphan);
  index.Seal();

  struct Case {
    // Points into index.binders, so the cases are built after the last push_back; a later one
    // could move the binders and leave these pointers dangling.
    const IndexedBinder* binder;
    PageLanguage language;
    std::string summary;
    std::string updated;
    std::string author;
  };
  const Case cases[] = {
      {&index.binders[0], PageLanguage::kEnglish, "2 pages", Rfc3339(kBinderTime), "Cabinet"},
      {&index.binders[1], PageLanguage::kEnglish, "1 page", Rfc3339(kBinderTime + 1), "Cabinet"},
      {&index.binders[2], PageLanguage::kEnglish, "12 pages", Rfc3339(kNow), "Cabinet"},
      {&index.binders[2], PageLanguage::kJapanese, "12 ページ", Rfc3339(kNow), "Cabinet"},
      {&index.binders[3], PageLanguage::kJapanese, "2 ページ", Rfc3339(kBinderTime), "VelmorManager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.binder->name) + " " + c.summary);
    const IndexedCabinet& cabinet = index.cabinets[c.binder->cabinet];
    const auto xml = RenderOpdsCabinetFeed(index, cabinet, 1, Context(c.language, "http://10.0.0.2:8123"));
    ASSERT_TRUE(xml);
    const auto feed = ParseFeed(*xml);
    pugi::xml_node entry;
    for (const pugi::xml_node candidate : feed->entries) {
      // Compared as text, because OpdsUuidUrn returns a std::string. Looking an entry up by its id
      // keeps the test independent of the order of entries.
      if (candidate.child("id").text().as_string() == OpdsUuidUrn(c.binder->key)) entry = candidate;
    }
    // The node is still null, and converts to false, if no entry had the id.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry.child("title").text().as_string(), platform::ToUtf8(c.binder->name));
    EXPECT_EQ(entry.child("updated").text().as_string(), c.updated);
    EXPECT_EQ(entry.child("summary").text().as_string(), c.summary);
    EXPECT_EQ(entry.child("author").child("name").text().as_string(), c.author);
    // The map is kept in a variable because the reference taken below points into it.
    auto links = LinksOf(entry);
    const Link& acquisition = links[std::string(kAcquisitionRel)];
    EXPECT_EQ(acquisition.type, "application/pdf");
    EXPECT_EQ(acquisition.href, "http://10.0.0.2:8123" + DownloadPath(c.binder->key, c.binder->name));
    // For an href shorter than four characters the unsigned subtraction would wrap round and
    // substr would throw.
    EXPECT_EQ(acquisition.href.substr(acquisition.href.size() - 4), ".pdf");
    // Holds for a name like "議事録" only if it is percent-encoded. A raw UTF-8 byte fails whether
    // char is signed or not: it is either negative, so below the space, or above 0x7F.
    for (const char ch : acquisition.href) EXPECT_TRUE(ch > ' ' && ch < 0x7F) << acquisition.href;
    // Every link of the feed is absolute on the request's origin.
    for (const auto& [rel, link] : feed->links) EXPECT_EQ(link.href.rfind("http://10.0.0.2:8123/", 0), 0u) << rel;
  }
}

TEST(OpdsFeedsTest, IdsStayTheSameFromOneRenderToTheNext) {
  const LibraryIndex index = Library(60);
  // Renders the whole set of feeds anew on each call and collects the ids in document order. The
  // two cabinet pages can be dereferenced unchecked because 60 binders fill page 1 and put 10 on
  // page 2; an empty optional here would be undefined behaviour.
  const auto ids = [&index] {
    std::vector<std::string> all;
    for (const std::string& xml :
         {RenderOpdsStartFeed(index, Context()), RenderOpdsRootFeed(index, index.roots[0], Context()),
          RenderOpdsArchiveFeed(index, index.archives[0], Context()),
          *RenderOpdsCabinetFeed(index, index.cabinets[0], 1, Context()),
          *RenderOpdsCabinetFeed(index, index.cabinets[0], 2, Context()),
          *RenderOpdsSearchFeed(index, u"binder", 1, Context())}) {
      const auto feed = ParseFeed(xml);
      all.push_back(feed->Text("id"));
      for (const pugi::xml_node entry : feed->entries) all.push_back(entry.child("id").text().as_string());
    }
    return all;
  };
  const std::vector<std::string> once = ids();
  // Comparing the lists, not sets, also requires the feeds and entries to come in the same order.
  EXPECT_EQ(once, ids());
  // The binders' ids are theirs alone: 60 binders, 60 ids among the cabinet's pages.
  std::set<std::string> binderIds;
  for (const IndexedBinder& binder : index.binders) binderIds.insert(OpdsUuidUrn(binder.key));
  EXPECT_EQ(binderIds.size(), 60u);
  // Needs both cabinet pages in the list: ids of binders 51 to 60 are on the second one.
  for (const std::string& id : binderIds) EXPECT_NE(std::find(once.begin(), once.end(), id), once.end());
}

TEST(OpdsFeedsTest, HostileNamesStayText) {
  const std::u16string names[] = {
      u"<script>alert(1)</script>",
      u"\"'><entry><title>forged</title></entry>",
      u"a&amp;b & c ]]> <![CDATA[x]]>",
      u"<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;",
      u"絵文字 \U0001F4DA と全角＆",
  };
  // Starts without binders, so that the entries of the first cabinet match the names array
  // position by position.
  LibraryIndex index = Library(0);
  index.roots[0].name = names[0];
  index.archives[0].name = names[1];
  index.cabinets[0].name = names[2];
  for (const std::u16string& name : names) {
    IndexedBinder binder;
    binder.key = NumberedKey(index.binders.size());
    binder.name = name;
    binder.pageCount = 1;
    index.cabinets[0].binders.push_back(index.binders.size());
    index.binders.push_back(binder);
  }
  index.Seal();
  const OpdsContext context = Context();

  // as_string points into the temporary feed's document. That is sound here because the temporary
  // lives until the comparison has been made; storing the pointer for later use would leave it
  // dangling.
  EXPECT_EQ(ParseFeed(RenderOpdsStartFeed(index, context))->entries.at(0).child("title").text().as_string(),
            platform::ToUtf8(names[0]));
  EXPECT_EQ(ParseFeed(RenderOpdsArchiveFeed(index, index.archives[0], context))->Text("title"),
            platform::ToUtf8(names[1]));
  const auto cabinet = ParseFeed(*RenderOpdsCabinetFeed(index, index.cabinets[0], 1, context));
  EXPECT_EQ(cabinet->Text("title"), platform::ToUtf8(names[2]));
  ASSERT_EQ(cabinet->entries.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const pugi::xml_node entry = cabinet->entries[i];
    EXPECT_EQ(entry.child("title").text().as_string(), platform::ToUtf8(names[i]));
    // An entry's author is the name of its cabinet, so each entry carries two hostile texts at
    // once.
    EXPECT_EQ(entry.child("author").child("name").text().as_string(), platform::ToUtf8(names[2]));
    // Only the entry's own elements: nothing of a name became markup.
    std::size_t children = 0;
    // The comparison adds 1 for an element and 0 for other nodes such as text. A name that broke
    // out of its element would raise the sum.
    for (const pugi::xml_node child : entry.children()) children += child.type() == pugi::node_element;
    EXPECT_EQ(children, 7u);  // title, id, updated, author, summary, two links
  }
  // The search feed's title holds the query as text, too.
  const std::u16string query = u"</title><x>";
  const auto search = ParseFeed(*RenderOpdsSearchFeed(index, query, 1, context));
  // The curly quotes are written as escapes in a narrow literal, so this matches the feed's UTF-8
  // only where the compiler's execution character set is UTF-8 as well.
  EXPECT_EQ(search->Text("title"), "Results for \u201C</title><x>\u201D");
}

TEST(OpdsFeedsTest, CharactersXmlCannotHoldBecomeReplacements) {
  LibraryIndex index = Library(1);
  // Put together in pieces because a string made from a literal ends at its first null. The space
  // after \xD800 ends the hex escape; without it the "e" of "end" would be read as another digit.
  // XML 1.0 cannot hold a bell or a null even as a character reference, and a lone surrogate has
  // no UTF-8 form, so each becomes one U+FFFD.
  index.binders[0].name = std::u16string(u"bell\u0007 nul") + u'\0' + u" lone \xD800 end";
  const auto feed = ParseFeed(*RenderOpdsCabinetFeed(index, index.cabinets[0], 1, Context()));
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_EQ(feed->entries[0].child("title").text().as_string(), std::string("bell\uFFFD nul\uFFFD lone \uFFFD end"));
}

TEST(OpdsFeedsTest, SearchFindsBindersInPages) {
  LibraryIndex index = Library(120);
  // A cabinet whose name matches is not a binder: the feed lists binders only.
  index.cabinets[1].name = u"Binder cabinet";
  const OpdsContext context = Context();
  struct Case {
    std::u16string query;
    std::size_t page;
    std::optional<std::size_t> entries;  // std::nullopt: no such page
  };
  // "Binder 11" finds 11 binders because a word may match inside a longer number: 11 itself and
  // 110 to 119. A blank query is answered with one empty page, so its page 1 exists and its page 2
  // does not.
  const Case cases[] = {
      {u"binder", 1, 50}, {u"binder", 3, 20}, {u"binder", 4, std::nullopt}, {u"Binder 11", 1, 11},
      {u"nothing", 1, 0}, {u"   ", 1, 0},     {u"", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.query) + " page " + std::to_string(c.page));
    const std::optional<std::string> xml = RenderOpdsSearchFeed(index, c.query, c.page, context);
    // Both sides must agree before the loop goes on, since the expected count is dereferenced once
    // there is a feed.
    ASSERT_EQ(xml.has_value(), c.entries.has_value());
    if (!xml) continue;
    const auto feed = ParseFeed(*xml);
    EXPECT_EQ(feed->entries.size(), *c.entries);
    // The self link repeats the query as it was given, the one of three spaces included.
    EXPECT_EQ(feed->links["self"].href, OpdsSearchPath(c.query, c.page));
    EXPECT_EQ(feed->links["self"].type, kAcquisitionFeedType);
    EXPECT_EQ(feed->links["up"].href, "/opds");
    EXPECT_EQ(feed->links["search"].type, kOpenSearchType);
    for (const pugi::xml_node entry : feed->entries) {
      EXPECT_EQ(std::string(entry.child("title").text().as_string()).rfind("Binder ", 0), 0u);
      // The title "Binder cabinet" would pass the prefix test too; a PDF link is what marks the
      // entry as a binder.
      EXPECT_EQ(LinksOf(entry)[std::string(kAcquisitionRel)].type, "application/pdf");
    }
  }
  const auto paged = ParseFeed(*RenderOpdsSearchFeed(index, u"binder", 2, context));
  EXPECT_EQ(paged->links["previous"].href, "/opds/search?q=binder");
  // The parser has already turned the escaped ampersand back into "&", so this is the address as a
  // reader app would request it.
  EXPECT_EQ(paged->links["next"].href, "/opds/search?q=binder&page=3");
  EXPECT_EQ(paged->links["last"].href, "/opds/search?q=binder&page=3");
}

TEST(OpdsFeedsTest, TheSearchDescriptionPointsAtTheSearchFeed) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(
      RenderOpenSearchDescription(Context(PageLanguage::kJapanese, "http://192.168.1.5:8080")).c_str()));
  const pugi::xml_node description = document.child("OpenSearchDescription");
  EXPECT_STREQ(description.attribute("xmlns").as_string(), "http://a9.com/-/spec/opensearch/1.1/");
  EXPECT_STREQ(description.child("ShortName").text().as_string(), "VelmorManager");
  const pugi::xml_node url = description.child("Url");
  EXPECT_EQ(url.attribute("type").as_string(), kAcquisitionFeedType);
  // The braces have to stay unencoded: {searchTerms} is the OpenSearch placeholder that a client
  // replaces with the user's words.
  EXPECT_STREQ(url.attribute("template").as_string(), "http://192.168.1.5:8080/opds/search?q={searchTerms}");
  // Without a usable Host the template is a path.
  ASSERT_TRUE(document.load_string(RenderOpenSearchDescription(Context()).c_str()));
  // Loading again discarded the first tree, and with it the nodes description and url stood for,
  // so the element is looked up afresh.
  EXPECT_STREQ(document.child("OpenSearchDescription").child("Url").attribute("template").as_string(),
               "/opds/search?q={searchTerms}");
}

TEST(OpdsFeedsTest, RoutesAnswerWithTheirMediaTypesOrNothing) {
  const LibraryIndex index = Library(3);
  struct Case {
    std::string path;
    std::optional<std::string_view> type;  // std::nullopt: names nothing (404)
  };
  // Three binders fit on one page, which is why page 2 of the cabinet names nothing, and no item
  // of the index has the key made of 9s.
  const Case cases[] = {
      {"/opds", kNavigationFeedType},
      {OpdsRootPath(Key('1')), kNavigationFeedType},
      {OpdsArchivePath(Key('2')), kNavigationFeedType},
      {OpdsCabinetPath(Key('3')), kAcquisitionFeedType},
      {OpdsSearchPath(u"binder"), kAcquisitionFeedType},
      {"/opds/search.xml", kOpenSearchType},
      {OpdsRootPath(Key('2')), std::nullopt},  // an archive's key is no root's
      {OpdsCabinetPath(Key('9')), std::nullopt},
      {OpdsCabinetPath(Key('3'), 2), std::nullopt},
      {"/opds/nothing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Runs the whole way from path text to document: the path is parsed into a route, and the
    // route is then looked up in the index.
    const std::optional<OpdsDocument> document = RenderOpds(index, OpdsRouteOf(c.path), Context());
    ASSERT_EQ(document.has_value(), c.type.has_value());
    if (!document) continue;
    EXPECT_EQ(document->contentType, *c.type);
    // XML allows nothing in front of its declaration, not even white space, so it must stand at
    // position 0.
    EXPECT_EQ(document->body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  }
}

// A binder without a page has no file to acquire: a reader is never offered
// an entry whose download could only fail, and the counts say so too.
TEST(OpdsFeedsTest, OnlyBindersWithPagesAreOffered) {
  // The page counts start as 1, 2, 3 and 1. With the second and fourth set to 0, binders 0 and 2
  // remain, in their old order.
  LibraryIndex index = Library(4);
  index.binders[1].pageCount = 0;
  index.binders[3].pageCount = 0;
  index.Seal();
  const auto feed = ParseFeed(*RenderOpdsCabinetFeed(index, index.cabinets[0], 1, Context()));
  ASSERT_EQ(feed->entries.size(), 2u);
  EXPECT_EQ(feed->entries[0].child("id").text().as_string(), OpdsUuidUrn(index.binders[0].key));
  EXPECT_EQ(feed->entries[1].child("id").text().as_string(), OpdsUuidUrn(index.binders[2].key));
}

}  // namespace
}  // namespace velmor::web
