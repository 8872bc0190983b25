// The front's pages: complete documents without script, the library's names
// only ever as escaped text, links that carry the right keys, and every word
// in the browser's language.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/front_pages.h"
#include "web/front_routes.h"
#include "web_test_keys.h"

namespace velmor::web {
namespace {

using velmor::test::Key;

// The two Html constants are the escaped forms of the two names, written out by hand, so a changed
// name needs its partner changed too. Both kinds of quote are escaped, " as &quot; and ' as &#39;,
// because the names also land in attribute values.
constexpr std::u16string_view kScriptName = u"<script>alert(1)</script>";
constexpr std::u16string_view kAttributeName = u"\"'><img src=x onerror=alert(1)>";
constexpr std::string_view kScriptHtml = "&lt;script&gt;alert(1)&lt;/script&gt;";
constexpr std::string_view kAttributeHtml = "&quot;&#39;&gt;&lt;img src=x onerror=alert(1)&gt;";

// Two roots; the first holds an archive of two cabinets, the first of which
// holds three binders; the rest are empty. Names are the hostile ones.
LibraryIndex SmallLibrary() {
  // Items refer to each other by position in these vectors, not by key. The number before a child
  // list is the parent's position, and the breadcrumbs climb by it, so both directions must agree:
  // root 1 lists archive 1, and archive 1 names root 1.
  LibraryIndex index;
  index.roots = {
      {Key('1'), std::u16string(kScriptName), {0}},
      {Key('2'), u"書庫", {1}},
  };
  index.archives = {
      {Key('3'), std::u16string(kAttributeName), 0, {0, 1}},
      {Key('4'), u"", 1, {}},
  };
  // The second cabinet is empty and its name looks like an encoded path; pages must show it letter
  // for letter, neither decoded nor encoded again.
  index.cabinets = {
      {Key('5'), u"&", 0, {0, 1, 2}},
      {Key('6'), u"%2e%2e%2f", 0, {}},
  };
  // No cabinet is assigned to the binders here, yet the search test expects them under cabinet 0,
  // so a binder's default must lead there. The page counts 12, 1 and 0 give a plural, a singular
  // and a binder with nothing to download. The last binder's title stays empty.
  index.binders.resize(3);
  index.binders[0].key = Key('7');
  index.binders[0].name = u"請求書";
  index.binders[0].title = u"請求書 2024年";
  index.binders[0].pageCount = 12;
  index.binders[1].key = Key('8');
  index.binders[1].name = u"<b>x</b>";
  index.binders[1].title = u"<b>x</b>";  // the same as the name: shown once
  index.binders[1].pageCount = 1;
  index.binders[2].key = Key('9');
  index.binders[2].name = u"a&b";
  index.binders[2].pageCount = 0;
  return index;
}

// Counts matches that do not overlap, since the search goes on behind each match: "aa" is found
// once in "aaa". The piece must not be empty, or the search would stay at the same place and the
// loop would not end.
std::size_t Count(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// Changes ASCII letters alone and asks no locale, so the bytes of UTF-8 text pass through
// untouched. The text is taken by value; the caller's page keeps its case.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Cuts out the breadcrumb with both its tags; the 6 is the length of "</nav>". If either tag is
// missing the result is empty, so a comparison fails with a readable message instead of substr
// throwing.
std::string Crumbs(const std::string& page) {
  const std::size_t begin = page.find("<nav class=\"crumbs\"");
  const std::size_t end = page.find("</nav>", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  return page.substr(begin, end + 6 - begin);
}

// Does no escaping: the path must already be in the form in which the page writes it.
std::string Href(std::string_view path) { return "href=\"" + std::string(path) + "\""; }

constexpr PageLanguage kLanguages[] = {PageLanguage::kJapanese, PageLanguage::kEnglish};

// The name serves the failure messages; the checks read the html.
struct NamedPage {
  std::string name;
  std::string html;
};

// One of each page, in one language.
std::vector<NamedPage> EveryPage(const LibraryIndex& index, PageLanguage language) {
  // Put together by hand, without running a search: the numbers are positions in the index. With
  // all cabinets and binders found and the result marked as truncated, the search page shows its
  // lists and its note at once.
  LibraryIndex::SearchResult found;
  found.cabinets = {0, 1};
  found.binders = {0, 1, 2};
  found.truncated = true;
  return {
      {"home", RenderHomePage(index, language)},
      {"root", RenderRootPage(index, index.roots[0], language)},
      {"archive", RenderArchivePage(index, index.archives[0], language)},
      {"cabinet", RenderCabinetPage(index, index.cabinets[0], language)},
      {"search", RenderSearchPage(index, kScriptName, found, language)},
      {"empty search", RenderSearchPage(index, u"", {}, language)},
      {"message", RenderMessagePage(404, language)},
  };
}

// Seven pages in two languages make 14 documents, each held to the same frame and the same bans. A
// new kind of page belongs in EveryPage to come under these checks.
TEST(FrontPagesTest, EveryPageIsAStandaloneDocumentWithoutScript) {
  const LibraryIndex index = SmallLibrary();
  for (const PageLanguage language : kLanguages) {
    const std::string lang = language == PageLanguage::kJapanese ? "ja" : "en";
    for (const NamedPage& page : EveryPage(index, language)) {
      SCOPED_TRACE(page.name + " in " + lang);
      const std::string& html = page.html;
      // rfind with position 0 can match at the very start alone, so this is a test for a prefix:
      // not even a blank or a byte order mark may stand before the doctype.
      EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"" + lang + "\">\n", 0), 0u);
      EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
      EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
                std::string::npos);
      EXPECT_NE(html.find("<link rel=\"alternate\" type=\"application/atom+xml;profile=opds-catalog;kind=navigation\" "
                          "href=\"/opds\" title=\"OPDS\">"),
                std::string::npos);
      // The one stylesheet, byte for byte as its hash allows it.
      EXPECT_EQ(Count(html, "<style>" + std::string(kPageStyle) + "</style>"), 1u);
      // The shorter piece also finds a style element with attributes. Together with the count
      // above it proves that the page has one style element and that it is the expected one.
      EXPECT_EQ(Count(html, "<style"), 1u);
      EXPECT_NE(html.find("<a class=\"brand\" href=\"/\">VelmorManager</a>"), std::string::npos);
      EXPECT_NE(html.find("<form class=\"search\" role=\"search\" method=\"get\" action=\"/search\">"),
                std::string::npos);
      EXPECT_NE(html.find("<label class=\"vh\" for=\"q\">"), std::string::npos);
      EXPECT_NE(html.find("id=\"q\" name=\"q\""), std::string::npos);
      EXPECT_EQ(Count(html, "<nav class=\"crumbs\""), 1u);
      EXPECT_EQ(Count(html, "<h1>"), 1u);
      // A page cut short somewhere in the middle would pass the searches above but not this one.
      EXPECT_TRUE(html.ends_with("</main>\n</body>\n</html>\n"));
      // Nothing a strict policy would block or a hostile name could start.
      const std::string lower = Lower(html);
      // Searched in the lower-case copy because HTML takes tag and attribute names in any case.
      // The escaped names do not trip these checks: their "<" has become "&lt;", so "script" and
      // "img" no longer follow a real bracket.
      EXPECT_EQ(lower.find("<script"), std::string::npos);
      EXPECT_EQ(lower.find("<img"), std::string::npos);
      EXPECT_EQ(lower.find(" style="), std::string::npos);
      // The quote belongs to the piece. The hostile name contains src=x, which stays in the page
      // as harmless text, and a search for src= alone would stumble over it.
      EXPECT_EQ(lower.find("src=\""), std::string::npos);
      EXPECT_EQ(lower.find("http:"), std::string::npos);
      EXPECT_EQ(lower.find("https:"), std::string::npos);
      EXPECT_EQ(html.find(std::string("\"'><img")), std::string::npos);
    }
  }
}

TEST(FrontPagesTest, EnglishPagesHoldNoJapaneseWords) {
  LibraryIndex index = SmallLibrary();
  // The sample names are partly Japanese and would hide what is tested, so they all become ASCII.
  // What is left beyond ASCII can then come from the page's own wording alone.
  for (IndexedRoot& root : index.roots) root.name = u"root";
  for (IndexedArchive& archive : index.archives) archive.name = u"archive";
  for (IndexedCabinet& cabinet : index.cabinets) cabinet.name = u"cabinet";
  for (IndexedBinder& binder : index.binders) binder.name = binder.title = u"binder";
  for (const NamedPage& page : EveryPage(index, PageLanguage::kEnglish)) {
    // English typography aside (quotes around a query, the arrows between
    // names), a page of ASCII names is ASCII.
    std::string text = page.html;
    for (const std::string_view typography : {"\u201C", "\u201D", "\u203A"}) {
      // Each search starts from the front again, because erasing shifts the rest of the text. The
      // loop ends since every round shortens the text by one whole UTF-8 sequence; erasing less
      // would leave stray bytes for the check below.
      for (std::size_t at = text.find(typography); at != std::string::npos; at = text.find(typography)) {
        text.erase(at, typography.size());
      }
    }
    for (const char c : text) {
      // Without the cast a byte such as 0xE3 is negative where char is signed and would pass as
      // less than 0x80. ASSERT leaves the test at the first such byte, so the page is printed once
      // and not for each byte.
      ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << page.name << ": " << text;
    }
  }
}

// Text inside a style element is not unescaped by browsers, so the sheet cannot carry escapes and
// has to do without "<": then no "</style>" can occur in it. The range also rules out line breaks,
// so the sheet is a single line.
TEST(FrontPagesTest, TheStylesheetCannotEndItsElement) {
  for (const char c : kPageStyle) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    EXPECT_NE(c, '<');
  }
  // The loop above passes on an empty sheet without having checked a byte.
  EXPECT_FALSE(kPageStyle.empty());
}

TEST(FrontPagesTest, ListsLinkEachItemByKeyWithItsNameEscaped) {
  const LibraryIndex index = SmallLibrary();
  const std::string home = RenderHomePage(index, PageLanguage::kJapanese);
  // The address is made from the key and the visible text from the name, so a hostile name does
  // not reach the href of a list link.
  EXPECT_NE(home.find("<a " + Href(RootPath(Key('1'))) + ">" + std::string(kScriptHtml) + "</a>"), std::string::npos);
  EXPECT_NE(home.find("<a " + Href(RootPath(Key('2'))) + ">書庫</a>"), std::string::npos);

  const std::string root = RenderRootPage(index, index.roots[0], PageLanguage::kJapanese);
  EXPECT_NE(root.find("<a " + Href(ArchivePath(Key('3'))) + ">" + std::string(kAttributeHtml) + "</a>"),
            std::string::npos);
  EXPECT_EQ(root.find(ArchivePath(Key('4'))), std::string::npos);  // the other root's
  EXPECT_NE(root.find("<title>" + std::string(kScriptHtml) + " - VelmorManager</title>"), std::string::npos);
  EXPECT_NE(root.find("<h1>" + std::string(kScriptHtml) + "</h1>"), std::string::npos);

  // An empty name still makes a link one can see and tap.
  const std::string other = RenderRootPage(index, index.roots[1], PageLanguage::kJapanese);
  EXPECT_NE(other.find("<a " + Href(ArchivePath(Key('4'))) + ">（名前なし）</a>"), std::string::npos);
  EXPECT_NE(RenderRootPage(index, index.roots[1], PageLanguage::kEnglish).find(">(no name)</a>"), std::string::npos);

  const std::string archive = RenderArchivePage(index, index.archives[0], PageLanguage::kEnglish);
  EXPECT_NE(archive.find("<a " + Href(CabinetPath(Key('5'))) + ">&amp;</a>"), std::string::npos);
  EXPECT_NE(archive.find("<a " + Href(CabinetPath(Key('6'))) + ">%2e%2e%2f</a>"), std::string::npos);
  // The two searches above would miss a third entry; the count shows that the archive lists its
  // own two cabinets and no more.
  EXPECT_EQ(Count(archive, "<li><a href=\"/c/"), 2u);
}

TEST(FrontPagesTest, HomeShowsTheCatalogAddressForReaderApps) {
  const LibraryIndex index = SmallLibrary();
  struct Case {
    PageLanguage language;
    std::optional<std::string_view> host;
    std::string_view shown;
  };
  // The last host is markup: its brackets and quotes must come out escaped, as a library name
  // does, because the host is printed into the page as it was given.
  const Case cases[] = {
      {PageLanguage::kJapanese, "192.168.1.5:8080",
       "<p class=\"meta\">電子書籍リーダー用 (OPDS): <code>http://192.168.1.5:8080/opds</code></p>"},
      {PageLanguage::kEnglish, "nas.local",
       "<p class=\"meta\">For e-reader apps (OPDS): <code>http://nas.local/opds</code></p>"},
      // Without a Host the path alone, which a reader app resolves against
      // the address it was given.
      {PageLanguage::kEnglish, std::nullopt, "<p class=\"meta\">For e-reader apps (OPDS): <code>/opds</code></p>"},
      {PageLanguage::kEnglish, "<b>\"x\"</b>", "<code>http://&lt;b&gt;&quot;x&quot;&lt;/b&gt;/opds</code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    const std::string home = RenderHomePage(index, c.language, c.host);
    EXPECT_EQ(Count(home, c.shown), 1u) << home;
  }
}

// Ancestors are links and the page itself is plain text marked as current. The expected trails
// grow by one link per level, so the cabinet's is library, root, archive and then its own name. A
// message page has no place in the library and gets the library link alone, with no current step.
TEST(FrontPagesTest, BreadcrumbLeadsFromTheLibraryToThePage) {
  const LibraryIndex index = SmallLibrary();
  const std::string library = "<li><a href=\"/\">ライブラリ</a></li>";
  const std::string root = "<li><a " + Href(RootPath(Key('1'))) + ">" + std::string(kScriptHtml) + "</a></li>";
  const std::string archive = "<li><a " + Href(ArchivePath(Key('3'))) + ">" + std::string(kAttributeHtml) + "</a></li>";
  struct Case {
    std::string name;
    std::string page;
    std::string steps;
  };
  const Case cases[] = {
      {"home", RenderHomePage(index, PageLanguage::kJapanese), "<li aria-current=\"page\">ライブラリ</li>"},
      {"root", RenderRootPage(index, index.roots[0], PageLanguage::kJapanese),
       library + "<li aria-current=\"page\">" + std::string(kScriptHtml) + "</li>"},
      {"archive", RenderArchivePage(index, index.archives[0], PageLanguage::kJapanese),
       library + root + "<li aria-current=\"page\">" + std::string(kAttributeHtml) + "</li>"},
      {"cabinet", RenderCabinetPage(index, index.cabinets[0], PageLanguage::kJapanese),
       library + root + archive + "<li aria-current=\"page\">&amp;</li>"},
      {"search", RenderSearchPage(index, u"x", {}, PageLanguage::kJapanese),
       library + "<li aria-current=\"page\">検索</li>"},
      {"message", RenderMessagePage(500, PageLanguage::kJapanese), library},
  };
  for (const Case& c : cases) {
    // The whole element is compared, not searched for a piece, so a missing, doubled or misplaced
    // step fails as well.
    EXPECT_EQ(Crumbs(c.page), "<nav class=\"crumbs\" aria-label=\"現在の位置\"><ol>" + c.steps + "</ol></nav>")
        << c.name;
  }
  EXPECT_EQ(Crumbs(RenderHomePage(index, PageLanguage::kEnglish)),
            "<nav class=\"crumbs\" aria-label=\"You are here\"><ol><li aria-current=\"page\">Library</li></ol></nav>");
}

TEST(FrontPagesTest, CabinetListsBindersWithPagesAndDownloads) {
  const LibraryIndex index = SmallLibrary();
  const std::string page = RenderCabinetPage(index, index.cabinets[0], PageLanguage::kJapanese);
  EXPECT_EQ(Count(page, "<li class=\"binder\">"), 3u);
  EXPECT_NE(page.find("<span class=\"name\">請求書</span><span class=\"title\">請求書 2024年</span>"),
            std::string::npos);
  // The name is followed directly by the page count, which proves that no title stands between
  // them. This row has a title equal to its name, the next one has an empty title.
  EXPECT_NE(page.find("<span class=\"name\">&lt;b&gt;x&lt;/b&gt;</span><span class=\"meta\">"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"name\">a&amp;b</span><span class=\"meta\">"), std::string::npos);
  EXPECT_EQ(Count(page, "class=\"title\""), 1u);  // only where the title says more than the name
  for (const IndexedBinder& binder : index.binders) {
    // A binder without a page has nothing to download: no link.
    const std::size_t link =
        page.find("<a class=\"dl\" " + Href(DownloadPath(binder.key, binder.name)) + " download>ダウンロード</a>");
    // Compares two truths, so the check works both ways: the binders with 12 pages and 1 page need
    // the link, and for the one with 0 pages its presence is the failure.
    EXPECT_EQ(link != std::string::npos, binder.pageCount > 0) << binder.key;
  }
  // Written out instead of built with DownloadPath, which the loop above uses for its expectation
  // and so cannot check. The "/" of "</b>" has become "_": encoded or not, it must not start
  // another path segment.
  EXPECT_NE(page.find(Href("/b/" + Key('8') + "/%3Cb%3Ex%3C_b%3E.pdf")), std::string::npos);
  EXPECT_EQ(page.find("class=\"place\""), std::string::npos);  // the page itself says where they are
  // The language changes the link's words; the address and the download attribute stay.
  EXPECT_NE(RenderCabinetPage(index, index.cabinets[0], PageLanguage::kEnglish).find(" download>Download</a>"),
            std::string::npos);
}

TEST(FrontPagesTest, PageCountsInBothLanguages) {
  struct Case {
    int pages;
    std::string japanese;
    std::string english;
  };
  const Case cases[] = {
      {0, "0 ページ", "0 pages"},    {1, "1 ページ", "1 page"},           {2, "2 ページ", "2 pages"},
      {12, "12 ページ", "12 pages"}, {1000, "1000 ページ", "1000 pages"},
  };
  LibraryIndex index = SmallLibrary();
  // Leaves one binder in the cabinet, so the page holds a single count and a match cannot come
  // from a neighbour.
  index.cabinets[0].binders = {0};
  for (const Case& c : cases) {
    // The same index is changed between renderings, so a page must be made from the index as it is
    // at the call. Of the English counts 1 alone is singular, 0 is plural, and 1000 is written
    // without a separator.
    index.binders[0].pageCount = c.pages;
    EXPECT_NE(RenderCabinetPage(index, index.cabinets[0], PageLanguage::kJapanese)
                  .find("<span class=\"meta\">" + c.japanese + "</span>"),
              std::string::npos)
        << c.pages;
    EXPECT_NE(RenderCabinetPage(index, index.cabinets[0], PageLanguage::kEnglish)
                  .find("<span class=\"meta\">" + c.english + "</span>"),
              std::string::npos)
        << c.pages;
  }
}

TEST(FrontPagesTest, EmptyListsSaySo) {
  const LibraryIndex index = SmallLibrary();
  const LibraryIndex nothing;
  struct Case {
    std::string name;
    // The lambdas hold references to index and nothing, which are declared before the table and so
    // outlive it.
    std::function<std::string(PageLanguage)> render;
    std::string japanese;
    std::string english;
  };
  const Case cases[] = {
      {"home", [&](PageLanguage l) { return RenderHomePage(nothing, l); }, "ライブラリにルートがありません。",
       "The library has no roots."},
      {"root",
       [&](PageLanguage l) {
         // Neither root in the sample is without archives, so a copy of the second one is emptied.
         // The page has to take its list from the root it is handed, not look that root up in the
         // index again.
         IndexedRoot bare = index.roots[1];
         bare.archives.clear();
         return RenderRootPage(index, bare, l);
       },
       "このルートにはアーカイブがありません。", "This root has no archives."},
      {"archive", [&](PageLanguage l) { return RenderArchivePage(index, index.archives[1], l); },
       "このアーカイブにはキャビネットがありません。", "This archive has no cabinets."},
      {"cabinet", [&](PageLanguage l) { return RenderCabinetPage(index, index.cabinets[1], l); },
       "このキャビネットにはバインダーがありません。", "This cabinet has no binders."},
  };
  for (const Case& c : cases) {
    const std::string japanese = c.render(PageLanguage::kJapanese);
    const std::string english = c.render(PageLanguage::kEnglish);
    EXPECT_NE(japanese.find("<p class=\"empty\">" + c.japanese + "</p>"), std::string::npos) << c.name;
    EXPECT_NE(english.find("<p class=\"empty\">" + c.english + "</p>"), std::string::npos) << c.name;
    // The sentence takes the place of the list: an empty list element beside it would be a
    // failure.
    EXPECT_EQ(japanese.find("<ul class=\"items\">"), std::string::npos) << c.name;
  }
}

TEST(FrontPagesTest, SearchShowsWhatMatchedWithWhereItIs) {
  const LibraryIndex index = SmallLibrary();
  LibraryIndex::SearchResult found;
  // Positions, not keys: cabinet 1 has key 6, binders 0 and 2 have keys 7 and 9. Binder 1 is left
  // out so that its key 8 can show whether something that was not found slips into the page.
  found.cabinets = {1};
  found.binders = {0, 2};
  const std::string page = RenderSearchPage(index, kScriptName, found, PageLanguage::kJapanese);

  // The query is back in the box and in the heading, as text.
  EXPECT_NE(page.find("value=\"" + std::string(kScriptHtml) + "\""), std::string::npos);
  EXPECT_NE(page.find("<h1>「" + std::string(kScriptHtml) + "」の検索結果</h1>"), std::string::npos);

  // The way to a cabinet as it is shown: its root, then its archive. Each name is escaped on its
  // own and the arrow between them is page text.
  const std::string place = std::string(kScriptHtml) + " \u203A " + std::string(kAttributeHtml);
  EXPECT_NE(page.find("<h2>キャビネット</h2>"), std::string::npos);
  EXPECT_NE(page.find("<li><a " + Href(CabinetPath(Key('6'))) + ">%2e%2e%2f<span class=\"place\">" + place +
                      "</span></a></li>"),
            std::string::npos);
  EXPECT_NE(page.find("<h2>バインダー</h2>"), std::string::npos);
  EXPECT_EQ(Count(page, "<li class=\"binder\">"), 2u);
  // A binder's place goes one level deeper, ends with its cabinet's name and is a link to that
  // cabinet. Both found binders lie in the same cabinet, hence the count of 2.
  EXPECT_EQ(Count(page, "<a class=\"place\" " + Href(CabinetPath(Key('5'))) + ">" + place + " \u203A &amp;</a>"), 2u);
  EXPECT_NE(page.find("<span class=\"meta\">12 ページ</span>"), std::string::npos);
  EXPECT_NE(page.find(Href(DownloadPath(Key('7'), u"請求書")) + " download>"), std::string::npos);
  EXPECT_EQ(page.find(Href(DownloadPath(Key('9'), u"a&b")) + " download>"), std::string::npos);  // no pages
  EXPECT_EQ(page.find(Key('8')), std::string::npos);                                             // not found, not shown
  // The result was not marked as truncated, so the note about further matches must be absent; the
  // second result below sets the mark and expects it.
  EXPECT_EQ(page.find("<p class=\"note\">"), std::string::npos);

  // Only binders: no empty cabinet heading.
  LibraryIndex::SearchResult binders;
  binders.binders = {1};
  binders.truncated = true;
  const std::string english = RenderSearchPage(index, u"x", binders, PageLanguage::kEnglish);
  EXPECT_EQ(english.find("<h2>Cabinets</h2>"), std::string::npos);
  EXPECT_NE(english.find("<h2>Binders</h2>"), std::string::npos);
  EXPECT_NE(english.find("<h1>Results for \u201Cx\u201D</h1>"), std::string::npos);
  EXPECT_NE(english.find("<p class=\"note\">Only the first matches are shown. Add words to narrow the search.</p>"),
            std::string::npos);
  EXPECT_NE(english.find("<span class=\"meta\">1 page</span>"), std::string::npos);
}

TEST(FrontPagesTest, SearchWithoutResultsSaysWhy) {
  const LibraryIndex index = SmallLibrary();
  struct Case {
    std::u16string query;
    std::string japanese;
    std::string english;
  };
  // Blank includes the ideographic space U+3000, which a Japanese keyboard types, as well as space
  // and tab. Such a query asks for words instead of reporting that nothing matched, and a query
  // shown in the sentence is escaped like a name.
  const Case cases[] = {
      {u"", "検索する言葉を入力してください。", "Enter words to search for."},
      {u" \u3000\t", "検索する言葉を入力してください。", "Enter words to search for."},
      {u"請求", "「請求」に一致するものは見つかりませんでした。", "Nothing matches \u201C請求\u201D."},
      {std::u16string(kAttributeName), "「" + std::string(kAttributeHtml) + "」に一致するものは見つかりませんでした。",
       "Nothing matches \u201C" + std::string(kAttributeHtml) + "\u201D."},
  };
  for (const Case& c : cases) {
    const std::string japanese = RenderSearchPage(index, c.query, {}, PageLanguage::kJapanese);
    const std::string english = RenderSearchPage(index, c.query, {}, PageLanguage::kEnglish);
    EXPECT_NE(japanese.find("<p class=\"empty\">" + c.japanese + "</p>"), std::string::npos) << c.japanese;
    EXPECT_NE(english.find("<p class=\"empty\">" + c.english + "</p>"), std::string::npos) << c.english;
  }
  // A blank query still shows what was typed, and the page is plain "search".
  const std::string blank = RenderSearchPage(index, u" ", {}, PageLanguage::kJapanese);
  // The box gets the text back untrimmed, although the heading treats the query as empty.
  EXPECT_NE(blank.find("value=\" \""), std::string::npos);
  EXPECT_NE(blank.find("<h1>検索</h1>"), std::string::npos);
}

TEST(FrontPagesTest, MessagePagesForEachStatusInBothLanguages) {
  struct Case {
    int status;
    std::string japanese;  // the title
    std::string english;
  };
  // The last row stands for a status without words of its own: 418 gets the general title, while
  // the line with the code still has to say HTTP 418.
  const Case cases[] = {
      {400, "リクエストを読み取れません", "Bad request"},
      {401, "ログインが必要です", "Login required"},
      {404, "見つかりません", "Not found"},
      {405, "この操作はできません", "Not allowed"},
      {413, "リクエストが大きすぎます", "Request too large"},
      {429, "アクセスが集中しています", "Too many requests"},
      {431, "ヘッダーが大きすぎます", "Request headers too large"},
      {500, "サーバーでエラーが起きました", "Server error"},
      {501, "対応していない操作です", "Not supported"},
      {503, "ライブラリを読み込んでいます", "Reading the library"},
      {505, "対応していない HTTP バージョンです", "HTTP version not supported"},
      {418, "エラーが起きました", "Something went wrong"},
  };
  for (const Case& c : cases) {
    const std::string japanese = RenderMessagePage(c.status, PageLanguage::kJapanese);
    const std::string english = RenderMessagePage(c.status, PageLanguage::kEnglish);
    EXPECT_NE(japanese.find("<title>" + c.japanese + " - VelmorManager</title>"), std::string::npos) << c.status;
    // Title and message are searched as one piece, so the explanation must follow directly below
    // the heading. Its wording is checked for 503 alone, at the end.
    EXPECT_NE(japanese.find("<h1>" + c.japanese + "</h1>\n<p class=\"message\">"), std::string::npos) << c.status;
    EXPECT_NE(english.find("<h1>" + c.english + "</h1>\n<p class=\"message\">"), std::string::npos) << c.status;
    const std::string code = "<p class=\"meta\">HTTP " + std::to_string(c.status) + "</p>";
    EXPECT_NE(japanese.find(code), std::string::npos) << c.status;
    EXPECT_NE(english.find(code), std::string::npos) << c.status;
    EXPECT_NE(japanese.find("<a href=\"/\">ライブラリに戻る</a>"), std::string::npos) << c.status;
    EXPECT_NE(english.find("<a href=\"/\">Back to the library</a>"), std::string::npos) << c.status;
  }
  // The one a client meets while the server starts says to come back.
  EXPECT_NE(RenderMessagePage(503, PageLanguage::kEnglish)
                .find("<p class=\"message\">The library is being read. Try again in a moment.</p>"),
            std::string::npos);
  EXPECT_NE(RenderMessagePage(503, PageLanguage::kJapanese)
                .find("<p class=\"message\">ライブラリを読み込み中です。少し待ってから、もう一度お試しください。</p>"),
            std::string::npos);
}

TEST(FrontPagesTest, ALargeCabinetIsOneCompletePage) {
  constexpr std::size_t kBinders = 10000;
  LibraryIndex index = SmallLibrary();
  index.binders.resize(kBinders);
  // Without this the cabinet would keep its binders 0, 1 and 2 and list them twice, 10003 entries
  // instead of 10000.
  index.cabinets[0].binders.clear();
  for (std::size_t i = 0; i < kBinders; ++i) {
    // One key for all will do: the cabinet refers to its binders by position, and the key goes
    // into the links alone.
    index.binders[i].key = Key('a');
    index.binders[i].name = u"綴り <" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u">";
    index.binders[i].pageCount = static_cast<int>(i);
    index.cabinets[0].binders.push_back(i);
  }
  const std::string page = RenderCabinetPage(index, index.cabinets[0], PageLanguage::kEnglish);
  EXPECT_EQ(Count(page, "<li class=\"binder\">"), kBinders);
  EXPECT_EQ(Count(page, " download>Download</a>"), kBinders - 1);  // the one of 0 pages has none
  // The last digit of the position is in the name, so each digit occurs in every tenth binder:
  // 10000 / 10 = 1000 names with a 7. The closing span ties the match to the end of a name.
  EXPECT_EQ(Count(page, "&lt;7&gt;</span>"), kBinders / 10);
  // Belongs to the last binder, position 9999, so the list has been written down to its end.
  EXPECT_NE(page.find("<span class=\"meta\">9999 pages</span></div>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

// Each language gets the weight of its best matching range, or that of "*" if it is not named. In
// "*;q=0.5, ja;q=0.1" English takes 0.5 from the star and beats Japanese at 0.1. In
// "ja;q=0.8,en-GB;q=0.9,en;q=0.1" English counts with 0.9. Equal weights go to a named language
// before an unnamed one, then to the first named, and Japanese is the default when nothing
// decides.
TEST(FrontPagesTest, PreferredLanguageFollowsAcceptLanguage) {
  struct Case {
    std::optional<std::string_view> header;
    PageLanguage language;
  };
  constexpr PageLanguage ja = PageLanguage::kJapanese;
  constexpr PageLanguage en = PageLanguage::kEnglish;
  // A weight is at most 1 and has at most three decimals. A range that breaks this is dropped
  // whole rather than corrected: in "ja;q=2, en;q=0.1" Japanese is not raised to 1, so English
  // wins with 0.1.
  const Case cases[] = {
      {std::nullopt, ja},
      {"", ja},
      {"en-US,en;q=0.9,ja;q=0.8", en},
      {"ja,en;q=0.5", ja},
      {"ja-JP,ja;q=0.9,en-US;q=0.8,en;q=0.7", ja},
      {"fr,en;q=0.5", en},
      {"fr", ja},
      {"*", ja},
      {"en", en},
      {"EN-gb", en},
      {"en-US", en},
      {"en;q=0", ja},             // not acceptable
      {"en;q=0, *", ja},          // everything but English
      {"ja;q=0, *", en},          // anything but Japanese
      {"ja;q=0,en;q=0", ja},      // neither: the default
      {"*;q=0.5, ja;q=0.1", en},  // Japanese named, but below the rest
      {"en, *", en},              // named beats "*" at equal q
      {"*, ja", ja},
      {"en,ja", en},  // equal q: the first named
      {"ja,en", ja},
      {"ja;q=0.5,en;q=0.5", ja},
      {"en;q=0.5,ja;q=0.5", en},
      {"ja;q=0.8,en-GB;q=0.9,en;q=0.1", en},  // a language's best range counts
      {" en ; q=0.9 , ja ; Q=0.8 ", en},      // white space and case around the weight
      {"en;q=1.0, ja;q=0.999", en},
      {"ja;q=0.001, en;q=0.000", ja},
      {",,en,", en},    // empty elements are skipped
      {"english", ja},  // not "en"
      {"enx;q=1", ja},
      {"e n", ja},
      {"en-", ja},
      {"en;q=1.5", ja},  // malformed weights drop their range
      {"en;q=0.5x", ja},
      {"en;q=0.1234", ja},
      {"en;q=", ja},
      {"en;level=1", ja},
      {"en;q=1.01", ja},
      {"ja;q=2, en;q=0.1", en},    // the malformed Japanese range says nothing
      {"xx-verylongtag, en", en},  // a malformed range does not stop the reading
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreferredLanguage(c.header), c.language) << (c.header ? std::string(*c.header) : "(none)");
  }
}

// The Content-Security-Policy allows the stylesheet by this hash alone: a
// stylesheet changed without it would be refused by every browser.
TEST(FrontPagesTest, StyleHashAllowsTheStylesheet) {
  // The single quotes are part of the value, since a policy writes a hash source with them. A
  // change to kPageStyle, even of one blank, needs a new value here; the count of the exact style
  // element in the page test ties the pages to the same bytes.
  EXPECT_EQ(StyleHash(), "'sha256-f65jMYqVJ5f65h0EWGoBCD1UV9ZpbzTb9Q/ZXW/GZKU='");
}

}  // namespace
}  // namespace velmor::web
