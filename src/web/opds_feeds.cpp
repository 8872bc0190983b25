/*
 * Turns a request path under /opds into a route, and a route with the library index into finished
 * XML. ParseOpdsRoute settles syntax alone; RenderOpds then looks up the key and picks the
 * renderer, and an unknown key or a page past the end yields no document. The feeds are put
 * together by a FeedBuilder, which takes the head first, then paging links and entries, and hands
 * out the text at Finish. The path functions write the links inside the feeds, so they must keep
 * to the shapes ParseOpdsRoute accepts. Nothing is kept between calls.
 */
#include "web/opds_feeds.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/digest.h"
#include "platform/text.h"
#include "web/front_routes.h"
#include "web/url_encoding.h"

namespace velmor::web {
namespace {

// Namespace names are compared character by character by an XML parser and are not fetched, so a
// changed letter or a dropped slash makes the elements something other than Atom.
constexpr const char* kAtomNamespace = "http://www.w3.org/2005/Atom";
constexpr const char* kOpdsNamespace = "http://opds-spec.org/2010/catalog";
constexpr const char* kOpenSearchNamespace = "http://a9.com/-/spec/opensearch/1.1/";
// Stands in as the author's name where the edition or a cabinet's name is empty, and is the
// ShortName of the search description, which OpenSearch limits to 16 characters.
constexpr std::string_view kProduct = "VelmorManager";
// A page number past this names nothing: it only keeps the arithmetic of a
// hostile "page=" far from overflowing.
constexpr std::size_t kLargestPage = 1000000;

// The words of the feeds, in one language.
struct Words {
  // Goes out both as the feed's xml:lang and as the search description's Language, so it has to be
  // a language tag. These narrow strings reach the XML without conversion and must therefore be
  // UTF-8 in the built program.
  std::string_view lang;
  std::string_view library;
  std::string_view unnamed;
  std::string_view search;
  std::string_view resultsOpen;  // around the query in the search feed's title
  std::string_view resultsClose;
  std::string_view searchDescription;
  // A count and its noun: Japanese has one form, English a singular apart.
  std::string_view pages, onePage;
  std::string_view archives, oneArchive;
  std::string_view cabinets, oneCabinet;
  std::string_view binders, oneBinder;
};

// Designated initializers must follow the order of the members in Words. One that is left out
// compiles and becomes an empty string, so a new word has to be added to both languages by hand.
constexpr Words kJapanese{
    .lang = "ja",
    .library = "ライブラリ",
    .unnamed = "（名前なし）",
    .search = "検索",
    .resultsOpen = "「",
    .resultsClose = "」の検索結果",
    .searchDescription = "ライブラリのバインダーを名前で検索します。",
    .pages = " ページ",
    .onePage = " ページ",
    .archives = " アーカイブ",
    .oneArchive = " アーカイブ",
    .cabinets = " キャビネット",
    .oneCabinet = " キャビネット",
    .binders = " バインダー",
    .oneBinder = " バインダー",
};

constexpr Words kEnglish{
    .lang = "en",
    .library = "Library",
    .unnamed = "(no name)",
    .search = "Search",
    .resultsOpen = "Results for \u201C",
    .resultsClose = "\u201D",
    .searchDescription = "Search the library's binders by name.",
    .pages = " pages",
    .onePage = " page",
    .archives = " archives",
    .oneArchive = " archive",
    .cabinets = " cabinets",
    .oneCabinet = " cabinet",
    .binders = " binders",
    .oneBinder = " binder",
};

// Any language other than English gets the Japanese words. The result refers to a constant, so a
// FeedBuilder can keep the reference.
const Words& WordsFor(PageLanguage language) { return language == PageLanguage::kEnglish ? kEnglish : kJapanese; }

// The noun brings its own leading space. Only exactly 1 takes the singular: in English 0 gives "0
// pages", 1 gives "1 page" and 2 gives "2 pages".
std::string Count(std::size_t count, std::string_view many, std::string_view one) {
  std::string text = std::to_string(count);
  text += count == 1 ? one : many;
  return text;
}

// A library name as XML text. XML 1.0 cannot hold most control characters
// even as character references, and pugixml would write them as such, which
// a reader's parser refuses: they, and unpaired surrogates (by ToUtf8), become
// U+FFFD. Everything else is the name as it is; pugixml escapes the markup.
std::string XmlText(std::u16string_view text) {
  // Works on a copy, one UTF-16 unit at a time. Surrogates pass through here untouched, since a
  // valid pair must stay together for ToUtf8.
  std::u16string clean(text);
  for (char16_t& c : clean) {
    const bool allowedControl = c == u'\t' || c == u'\n' || c == u'\r';
    // Replacing U+0000 matters beyond XML: the text is later handed over as a C string, which
    // would end at the first zero. 0x7F to 0x9F are legal in XML 1.0 but discouraged, and are
    // replaced too.
    if ((c < 0x20 && !allowedControl) || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) c = u'\uFFFD';
  }
  return platform::ToUtf8(clean);
}

std::string NameText(std::u16string_view name, const Words& words) {
  return name.empty() ? std::string(words.unnamed) : XmlText(name);
}

// Upper-case hex is refused, so a key has a single spelling. A segment that passes is plain ASCII.
bool IsKeyShaped(std::u16string_view segment) {
  return segment.size() == kKeyLength && std::all_of(segment.begin(), segment.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
         });
}

// "1" to kLargestPage, decimal digits only: "+1", "1.0", " 1" and "0" name no page.
std::optional<std::size_t> ParsePage(const std::u16string* text) {
  // A missing parameter means page 1, while one that is present but empty ("page=") is an error.
  if (text == nullptr) return 1;
  // Seven digits are enough for kLargestPage and keep the sum below at 9999999 at most, so it
  // cannot overflow. Leading zeros count towards the seven: "0000002" is page 2.
  if (text->empty() || text->size() > 7) return std::nullopt;
  std::size_t page = 0;
  for (const char16_t c : *text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    page = page * 10 + static_cast<std::size_t>(c - u'0');
  }
  if (page == 0 || page > kLargestPage) return std::nullopt;
  return page;
}

std::string KeyedPath(std::string_view prefix, std::string_view key) {
  std::string path(prefix);
  path += PercentEncode(platform::FromUtf8(key));
  return path;
}

// Makes an id for feeds that have no key in the index, the start and the searches. The first 16
// bytes of the digest become 32 hex digits, high half first (0xA7 gives "a7"), the same shape as
// an index key, so OpdsUuidUrn can lay it out.
std::string UuidUrnOfText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const platform::Sha256Digest digest = platform::Sha256(text);
  std::string key;
  for (std::size_t i = 0; i < kKeyLength / 2; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 0x0F];
  }
  return OpdsUuidUrn(key);
}

// pugixml hands its output over in pieces, and each is appended to the string. The string is held
// by reference and must outlive the writer.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

std::string Serialize(const pugi::xml_document& document) {
  std::string xml;
  StringWriter writer(xml);
  document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return xml;
}

// The declaration has to be the first node of the document. Its encoding must agree with the one
// Serialize asks pugixml to write.
pugi::xml_document NewDocument() {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  return document;
}

// pugixml copies the text and escapes it on output, so callers pass it unescaped; escaping it
// beforehand would show up twice in the reader.
void AppendText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

void AppendLink(pugi::xml_node parent, std::string_view rel, std::string_view type, const std::string& href) {
  pugi::xml_node link = parent.append_child("link");
  // A string_view need not end in a zero, hence the temporary string. It lives to the end of the
  // statement, by which time pugixml has copied the value.
  link.append_attribute("rel") = std::string(rel).c_str();
  link.append_attribute("href") = href.c_str();
  link.append_attribute("type") = std::string(type).c_str();
}

// The newest time among binders; 0 when none has one.
std::int64_t Newest(const LibraryIndex& index, const std::vector<std::size_t>& binders) {
  std::int64_t newest = 0;
  for (const std::size_t i : binders) newest = std::max(newest, index.binders[i].updatedUnixSeconds);
  return newest;
}

std::int64_t NewestInCabinet(const LibraryIndex& index, const IndexedCabinet& cabinet) {
  return Newest(index, cabinet.binders);
}

// Goes down through the cabinets to their binders on each call, as no time is stored at the upper
// levels. An archive without cabinets, or with undated binders alone, gives 0, which FeedBuilder
// replaces with the current time.
std::int64_t NewestInArchive(const LibraryIndex& index, const IndexedArchive& archive) {
  std::int64_t newest = 0;
  for (const std::size_t i : archive.cabinets) newest = std::max(newest, NewestInCabinet(index, index.cabinets[i]));
  return newest;
}

std::int64_t NewestInRoot(const LibraryIndex& index, const IndexedRoot& root) {
  std::int64_t newest = 0;
  for (const std::size_t i : root.archives) newest = std::max(newest, NewestInArchive(index, index.archives[i]));
  return newest;
}

// Builds one feed: its head first, then its entries.
class FeedBuilder {
 public:
  // The context is kept by reference and must outlive the builder. selfType is the media type of
  // the feed being built and ends up in its "self" link.
  FeedBuilder(const OpdsContext& context, std::string_view selfType)
      : context_(context), words_(WordsFor(context.language)), selfType_(selfType), document_(NewDocument()) {
    feed_ = document_.append_child("feed");
    feed_.append_attribute("xmlns") = kAtomNamespace;
    feed_.append_attribute("xmlns:opds") = kOpdsNamespace;
    feed_.append_attribute("xml:lang") = std::string(words_.lang).c_str();
  }

  const Words& words() const { return words_; }

  // With an empty origin the result is the path itself. The path must start with "/", because the
  // origin ends without one.
  std::string Url(std::string_view path) const { return context_.origin + std::string(path); }

  // id, title, updated (the newest of what the feed holds, or now), the
  // author Atom asks of a feed whose entries may have none, and the links
  // every feed carries: self, start, up and search.
  void Head(const std::string& id, const std::string& title, std::int64_t newest, std::u16string_view edition,
            const std::string& selfPath, const std::string& upPath) {
    AppendText(feed_, "id", id);
    AppendText(feed_, "title", title);
    AppendText(feed_, "updated", Rfc3339(TimeOr(newest)));
    pugi::xml_node author = feed_.append_child("author");
    AppendText(author, "name", edition.empty() ? std::string(kProduct) : XmlText(edition));
    AppendLink(feed_, "self", selfType_, Url(selfPath));
    AppendLink(feed_, "start", kNavigationFeedType, Url(OpdsStartPath()));
    // The type is fixed, so upPath must name a navigation feed. The callers keep to this: a
    // cabinet goes up to its archive, a search to the start.
    AppendLink(feed_, "up", kNavigationFeedType, Url(upPath));
    AppendLink(feed_, "search", kOpenSearchType, Url(kOpdsSearchDescriptionPath));
  }

  // RFC 5005's paging links of an acquisition feed; pagePath(n) is page n's path.
  template <typename PagePath>
  void Paging(std::size_t page, std::size_t lastPage, PagePath pagePath) {
    AppendLink(feed_, "first", kAcquisitionFeedType, Url(pagePath(1)));
    // The tests keep pagePath from being asked for page 0 or for one past the end. Page 2 of 3
    // gets all four links; page 1 of 1 gets "first" and "last", both naming the same path.
    if (page > 1) AppendLink(feed_, "previous", kAcquisitionFeedType, Url(pagePath(page - 1)));
    if (page < lastPage) AppendLink(feed_, "next", kAcquisitionFeedType, Url(pagePath(page + 1)));
    AppendLink(feed_, "last", kAcquisitionFeedType, Url(pagePath(lastPage)));
  }

  // An entry that leads to another feed.
  void Navigation(std::string_view key, std::u16string_view name, std::int64_t newest, const std::string& content,
                  std::string_view type, const std::string& path) {
    pugi::xml_node entry = feed_.append_child("entry");
    AppendText(entry, "title", NameText(name, words_));
    AppendText(entry, "id", OpdsUuidUrn(key));
    AppendText(entry, "updated", Rfc3339(TimeOr(newest)));
    pugi::xml_node text = entry.append_child("content");
    text.append_attribute("type") = "text";
    text.text().set(content.c_str());
    AppendLink(entry, "subsection", type, Url(path));
  }

  // A binder: its download as the acquisition link, by the cabinet's name as
  // author, and the browser page that lists it as its alternate (Atom asks
  // an entry without content for one).
  void Binder(const LibraryIndex& index, const IndexedBinder& binder) {
    // The index is used unchecked, so binder.cabinet must be a valid position in index.cabinets.
    const IndexedCabinet& cabinet = index.cabinets[binder.cabinet];
    pugi::xml_node entry = feed_.append_child("entry");
    AppendText(entry, "title", NameText(binder.name, words_));
    AppendText(entry, "id", OpdsUuidUrn(binder.key));
    AppendText(entry, "updated", Rfc3339(TimeOr(binder.updatedUnixSeconds)));
    pugi::xml_node author = entry.append_child("author");
    AppendText(author, "name", cabinet.name.empty() ? std::string(kProduct) : XmlText(cabinet.name));
    pugi::xml_node summary = entry.append_child("summary");
    summary.append_attribute("type") = "text";
    // A negative count is raised to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    summary.text().set(
        Count(static_cast<std::size_t>(std::max(binder.pageCount, 0)), words_.pages, words_.onePage).c_str());
    AppendLink(entry, kAcquisitionRel, "application/pdf", Url(DownloadPath(binder.key, binder.name)));
    AppendLink(entry, "alternate", "text/html", Url(CabinetPath(cabinet.key)));
  }

  std::string Finish() const { return Serialize(document_); }

 private:
  // 0 is the index's mark for "no time known". Such an item is given the request's time, so its
  // "updated" moves on with each request.
  std::int64_t TimeOr(std::int64_t seconds) const { return seconds > 0 ? seconds : context_.nowUnixSeconds; }

  const OpdsContext& context_;
  const Words& words_;
  std::string_view selfType_;
  // Owns the nodes; feed_ is merely a handle into this tree and is usable as long as the document
  // is.
  pugi::xml_document document_;
  pugi::xml_node feed_;
};

// Rounds up, with a minimum of one page so that an empty list still has a feed. With 50 to a page,
// 0 items give 1, 50 give 99 / 50 = 1, and 51 give 100 / 50 = 2.
std::size_t LastPage(std::size_t items) {
  return std::max<std::size_t>(1, (items + kOpdsPageSize - 1) / kOpdsPageSize);
}

// The binders that can be downloaded: one without a page (no settings file,
// or none of its page files there) has no file to acquire, and an entry
// whose acquisition fails would stop a reader's download queue.
std::vector<std::size_t> Offered(const LibraryIndex& index, const std::vector<std::size_t>& binders) {
  std::vector<std::size_t> offered;
  offered.reserve(binders.size());
  for (const std::size_t i : binders) {
    if (index.binders[i].pageCount > 0) offered.push_back(i);
  }
  return offered;
}

// One page of binders as an acquisition feed; std::nullopt past the last page.
template <typename PagePath>
std::optional<std::string> AcquisitionFeed(const LibraryIndex& index, const std::vector<std::size_t>& candidates,
                                           std::size_t page, const OpdsContext& context, const std::string& id,
                                           const std::string& title, const std::string& upPath, PagePath pagePath) {
  // Filtering comes before the paging, so that pages are full and the last page number matches
  // what is listed.
  const std::vector<std::size_t> binders = Offered(index, candidates);
  const std::size_t lastPage = LastPage(binders.size());
  // Must stand before the arithmetic below: page 0 would wrap around, and a page past the end
  // would put begin beyond the vector.
  if (page < 1 || page > lastPage) return std::nullopt;
  const std::size_t begin = (page - 1) * kOpdsPageSize;
  // The last page may be short. With 120 binders, page 3 has begin 100 and end min(120, 150) =
  // 120, so it shows 20.
  const std::size_t end = std::min(binders.size(), begin + kOpdsPageSize);
  const std::vector<std::size_t> shown(binders.begin() + static_cast<std::ptrdiff_t>(begin),
                                       binders.begin() + static_cast<std::ptrdiff_t>(end));
  FeedBuilder feed(context, kAcquisitionFeedType);
  // "updated" is taken from the binders on this page alone, so two pages of one cabinet can carry
  // different times under the same id.
  feed.Head(id, title, Newest(index, shown), index.edition, pagePath(page), upPath);
  feed.Paging(page, lastPage, pagePath);
  for (const std::size_t i : shown) feed.Binder(index, index.binders[i]);
  return feed.Finish();
}

// An empty query counts as blank, because all_of is true for an empty range. U+3000 is the
// full-width space that Japanese input methods type.
bool IsBlank(std::u16string_view query) {
  return std::all_of(query.begin(), query.end(), [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000'; });
}

bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool IsIpv6Character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

OpdsRoute ParseOpdsRoute(const std::vector<std::u16string>& segments, const RequestTarget& target) {
  OpdsRoute route;
  // "/opds" arrives without segments and "/opds/" with a single empty one; both are the start.
  if (segments.empty() || (segments.size() == 1 && segments[0].empty())) {
    route.kind = OpdsRoute::Kind::kStart;
    return route;
  }
  const std::u16string& first = segments[0];
  if (segments.size() == 1 && first == u"search.xml") {
    route.kind = OpdsRoute::Kind::kSearchDescription;
    return route;
  }
  // Parsed here but judged further down, by the kinds that have pages. On a root or an archive a
  // malformed "page" is ignored.
  const std::optional<std::size_t> page = ParsePage(target.Find(u"page"));
  if (segments.size() == 1 && first == u"search") {
    // route still has its default kind, kNotFound, so returning it early is the refusal. The same
    // holds for the returns below.
    if (!page) return route;
    route.kind = OpdsRoute::Kind::kSearch;
    // Without a "q" the query stays empty, which later gives a feed with no entries rather than a
    // 404.
    if (const std::u16string* query = target.Find(u"q")) route.query = *query;
    route.page = *page;
    return route;
  }
  // "/opds/x/<key>", or with a trailing "/" as a folder.
  const bool keyed = segments.size() == 2 || (segments.size() == 3 && segments[2].empty());
  // The size test comes first and guarantees that segments[1] exists. Whether the key names
  // anything is left to RenderOpds.
  if (!keyed || !IsKeyShaped(segments[1])) return route;
  OpdsRoute::Kind kind = OpdsRoute::Kind::kNotFound;
  if (first == u"r") kind = OpdsRoute::Kind::kRoot;
  if (first == u"a") kind = OpdsRoute::Kind::kArchive;
  if (first == u"c") kind = OpdsRoute::Kind::kCabinet;
  if (kind == OpdsRoute::Kind::kNotFound || (kind == OpdsRoute::Kind::kCabinet && !page)) return route;
  route.kind = kind;
  route.key = platform::ToUtf8(segments[1]);
  if (kind == OpdsRoute::Kind::kCabinet) route.page = *page;
  return route;
}

std::string OpdsStartPath() { return std::string(kOpdsPath); }

std::string OpdsRootPath(std::string_view key) { return KeyedPath("/opds/r/", key); }

std::string OpdsArchivePath(std::string_view key) { return KeyedPath("/opds/a/", key); }

std::string OpdsCabinetPath(std::string_view key, std::size_t page) {
  std::string path = KeyedPath("/opds/c/", key);
  // ParsePage reads a missing "page" as 1, which is why it can be left out here.
  if (page != 1) path += "?page=" + std::to_string(page);
  return path;
}

std::string OpdsSearchPath(std::u16string_view query, std::size_t page) {
  std::string path = "/opds/search?q=";
  path += PercentEncode(query);
  if (page != 1) path += "&page=" + std::to_string(page);
  return path;
}

std::string OpdsUuidUrn(std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The index's keys are kKeyLength lower-case hex digits; anything else
  // (never made by the index) is read as zeros where it is not hex.
  std::string hex(kKeyLength, '0');
  // A short key keeps the zeros at its end, and a longer one is cut at kKeyLength.
  for (std::size_t i = 0; i < std::min(key.size(), kKeyLength); ++i) {
    const char c = key[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) hex[i] = c;
  }
  // Version 8 in the 13th digit; the variant's two top bits "10" in the 17th.
  hex[12] = '8';
  // Keeps the digit's two low bits and sets the top ones to "10", so the result is 8, 9, a or b.
  // For 'f': 15 & 3 = 3, 8 | 3 = 11, which is 'b'. For '6': 6 & 3 = 2, 8 | 2 = 10, which is 'a'.
  const int variant = hex[16] >= 'a' ? hex[16] - 'a' + 10 : hex[16] - '0';
  hex[16] = kHex[8 | (variant & 0x3)];
  std::string urn = "urn:uuid:";
  for (std::size_t i = 0; i < kKeyLength; ++i) {
    // A dash goes in before these digits, giving the groups 8-4-4-4-12.
    if (i == 8 || i == 12 || i == 16 || i == 20) urn += '-';
    urn += hex[i];
  }
  return urn;
}

std::string Rfc3339(std::int64_t unixSeconds) {
  // Days from the civil calendar by Howard Hinnant's algorithm: no gmtime,
  // whose range and thread safety differ between the C libraries.
  std::int64_t days = unixSeconds / 86400;
  std::int64_t seconds = unixSeconds % 86400;
  // C++ division rounds towards zero, so times before 1970 need a step back. For -1: day 0 and
  // second -1 become day -1 and second 86399, which is 1969-12-31T23:59:59Z.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Counts from 0000-03-01 instead of 1970-01-01. With years that begin in March, a leap day falls
  // at the very end of its year and does not shift the months before it.
  days += 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The subtraction makes
  // the division round down for negative days too. For time 0: 719468 / 146097 = 4, which leaves
  // day 135080 of the era.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days so that dividing by 365 counts years. Day 135080: 135080 - 92 + 3 - 0
  // = 134991, and 134991 / 365 = 369.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month 0 is March and 11 is February; 153 is the length of five months in a row from March. Day
  // 306 of the year gives (1530 + 2) / 153 = 10, January, and a day of 306 - 306 + 1 = 1.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the year that began the March before, hence the 1. In the
  // example 369 + 4 * 400 + 1 = 1970.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  // Room for six numbers of 20 characters, the six separators and the final zero, 127 in all, so
  // even extreme values are not cut short.
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text.data();
}

std::string OriginFromHost(std::optional<std::string_view> host) {
  // A missing and an empty header are treated alike. This test also makes the call to front()
  // below valid.
  if (!host || host->empty() || host->size() > 255) return {};
  std::string_view rest = *host;
  std::size_t nameEnd = 0;
  if (rest.front() == '[') {
    nameEnd = rest.find(']');
    // The shortest address is "::", whose bracket closes at position 3, so "[]" and "[:]" are
    // refused.
    if (nameEnd == std::string_view::npos || nameEnd < 3 ||
        !std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(nameEnd), IsIpv6Character)) {
      return {};
    }
    // Steps past the bracket. In "[::1]:80" it is at 4, so the name ends at 5 and ":80" is left as
    // the port.
    ++nameEnd;
  } else {
    // Without a colon find gives npos, and min turns that into the whole length. An IPv6 address
    // without brackets fails: "::1" has an empty name, and "fe80::1" leaves "::1" as its port.
    nameEnd = std::min(rest.find(':'), rest.size());
    if (nameEnd == 0 ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(nameEnd), IsHostNameCharacter)) {
      return {};
    }
  }
  const std::string_view port = rest.substr(nameEnd);
  if (!port.empty()) {
    // The size is checked before port[0] and counts the colon, so 2 to 6 means 1 to 5 digits.
    // Other text after a closing bracket, as in "[::1]x", is refused here too.
    if (port.size() < 2 || port.size() > 6 || port[0] != ':' ||
        !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return {};
    }
  }
  return "http://" + std::string(*host);
}

std::string RenderOpdsStartFeed(const LibraryIndex& index, const OpdsContext& context) {
  FeedBuilder feed(context, kNavigationFeedType);
  const Words& words = feed.words();
  std::int64_t newest = 0;
  // Head needs the newest time before any entry is written, so the roots are walked once for it
  // and once more for the entries.
  for (const IndexedRoot& root : index.roots) newest = std::max(newest, NewestInRoot(index, root));
  // The start has no feed above it: its "up" is itself.
  feed.Head(UuidUrnOfText("opds start"), std::string(words.library), newest, index.edition, OpdsStartPath(),
            OpdsStartPath());
  for (const IndexedRoot& root : index.roots) {
    feed.Navigation(root.key, root.name, NewestInRoot(index, root),
                    Count(root.archives.size(), words.archives, words.oneArchive), kNavigationFeedType,
                    OpdsRootPath(root.key));
  }
  return feed.Finish();
}

std::string RenderOpdsRootFeed(const LibraryIndex& index, const IndexedRoot& root, const OpdsContext& context) {
  FeedBuilder feed(context, kNavigationFeedType);
  const Words& words = feed.words();
  feed.Head(OpdsUuidUrn(root.key), NameText(root.name, words), NewestInRoot(index, root), index.edition,
            OpdsRootPath(root.key), OpdsStartPath());
  for (const std::size_t i : root.archives) {
    const IndexedArchive& archive = index.archives[i];
    feed.Navigation(archive.key, archive.name, NewestInArchive(index, archive),
                    Count(archive.cabinets.size(), words.cabinets, words.oneCabinet), kNavigationFeedType,
                    OpdsArchivePath(archive.key));
  }
  return feed.Finish();
}

std::string RenderOpdsArchiveFeed(const LibraryIndex& index, const IndexedArchive& archive,
                                  const OpdsContext& context) {
  FeedBuilder feed(context, kNavigationFeedType);
  const Words& words = feed.words();
  feed.Head(OpdsUuidUrn(archive.key), NameText(archive.name, words), NewestInArchive(index, archive), index.edition,
            OpdsArchivePath(archive.key), OpdsRootPath(index.roots[archive.root].key));
  for (const std::size_t i : archive.cabinets) {
    const IndexedCabinet& cabinet = index.cabinets[i];
    feed.Navigation(cabinet.key, cabinet.name, NewestInCabinet(index, cabinet),
                    Count(Offered(index, cabinet.binders).size(), words.binders, words.oneBinder), kAcquisitionFeedType,
                    OpdsCabinetPath(cabinet.key));
  }
  return feed.Finish();
}

std::optional<std::string> RenderOpdsCabinetFeed(const LibraryIndex& index, const IndexedCabinet& cabinet,
                                                 std::size_t page, const OpdsContext& context) {
  // All pages share the cabinet's id and title and differ in their "self" path. The lambda refers
  // to the cabinet, which is fine as it is not kept beyond this call.
  return AcquisitionFeed(index, cabinet.binders, page, context, OpdsUuidUrn(cabinet.key),
                         NameText(cabinet.name, WordsFor(context.language)),
                         OpdsArchivePath(index.archives[cabinet.archive].key),
                         [&cabinet](std::size_t n) { return OpdsCabinetPath(cabinet.key, n); });
}

std::optional<std::string> RenderOpdsSearchFeed(const LibraryIndex& index, std::u16string_view query, std::size_t page,
                                                const OpdsContext& context) {
  const Words& words = WordsFor(context.language);
  std::vector<std::size_t> found;
  // The limit is the number of binders, so no match is cut off before paging; the 1 keeps it above
  // zero for an empty library. A blank query skips the search and leaves the list empty: page 1 is
  // then a feed without entries, page 2 gives std::nullopt.
  if (!IsBlank(query)) found = index.Search(query, std::max<std::size_t>(index.binders.size(), 1)).binders;
  std::string title(words.search);
  if (!IsBlank(query)) {
    title = words.resultsOpen;
    title += XmlText(query);
    title += words.resultsClose;
  }
  // The id depends on the query and not on the page, so the pages of one search belong together.
  // The lambda copies the view, not the characters, so the caller's query must last until the feed
  // is built.
  return AcquisitionFeed(index, found, page, context, UuidUrnOfText("opds search " + platform::ToUtf8(query)), title,
                         OpdsStartPath(), [query](std::size_t n) { return OpdsSearchPath(query, n); });
}

std::string RenderOpenSearchDescription(const OpdsContext& context) {
  const Words& words = WordsFor(context.language);
  pugi::xml_document document = NewDocument();
  pugi::xml_node description = document.append_child("OpenSearchDescription");
  description.append_attribute("xmlns") = kOpenSearchNamespace;
  AppendText(description, "ShortName", std::string(kProduct));
  AppendText(description, "Description", std::string(words.searchDescription));
  AppendText(description, "InputEncoding", "UTF-8");
  AppendText(description, "OutputEncoding", "UTF-8");
  AppendText(description, "Language", std::string(words.lang));
  pugi::xml_node url = description.append_child("Url");
  url.append_attribute("type") = std::string(kAcquisitionFeedType).c_str();
  // The template's braces must stay as they are: the query is put in by the
  // reader, so the path is written out here rather than percent-encoded.
  url.append_attribute("template") = (context.origin + "/opds/search?q={searchTerms}").c_str();
  return Serialize(document);
}

std::optional<OpdsDocument> RenderOpds(const LibraryIndex& index, const OpdsRoute& route, const OpdsContext& context) {
  // Stays empty unless a renderer fills it, so an unknown key needs no branch of its own. The type
  // may already be set by then, but it is dropped with the rest.
  std::optional<std::string> body;
  std::string_view type = kNavigationFeedType;
  switch (route.kind) {
    case OpdsRoute::Kind::kStart:
      body = RenderOpdsStartFeed(index, context);
      break;
    case OpdsRoute::Kind::kRoot:
      if (const IndexedRoot* root = index.FindRoot(route.key)) body = RenderOpdsRootFeed(index, *root, context);
      break;
    case OpdsRoute::Kind::kArchive:
      if (const IndexedArchive* archive = index.FindArchive(route.key)) {
        body = RenderOpdsArchiveFeed(index, *archive, context);
      }
      break;
    case OpdsRoute::Kind::kCabinet:
      type = kAcquisitionFeedType;
      if (const IndexedCabinet* cabinet = index.FindCabinet(route.key)) {
        body = RenderOpdsCabinetFeed(index, *cabinet, route.page, context);
      }
      break;
    case OpdsRoute::Kind::kSearch:
      type = kAcquisitionFeedType;
      body = RenderOpdsSearchFeed(index, route.query, route.page, context);
      break;
    case OpdsRoute::Kind::kSearchDescription:
      type = kOpenSearchType;
      body = RenderOpenSearchDescription(context);
      break;
    case OpdsRoute::Kind::kNotFound:
      break;
  }
  if (!body) return std::nullopt;
  // The type is a view of one of the header's constants, so it stays valid after this function
  // returns.
  return OpdsDocument{type, std::move(*body)};
}

}  // namespace velmor::web
