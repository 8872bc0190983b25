/*
 * Renders the browser front's HTML pages from a LibraryIndex, and picks their language from
 * Accept-Language. Each Render function builds one string: it reserves room, calls OpenPage for
 * everything down to the heading, appends its lists or paragraphs, and ends with ClosePage.
 * Library names and the search query arrive as UTF-16 and are escaped by NameHtml or EscapeHtml;
 * AppendAttribute, AppendParagraph and AppendLinkItem add what they get unchanged, so they need
 * HTML that is ready. Nothing is kept between calls, and the index is only read.
 */
#include "web/front_pages.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/text.h"
#include "web/front_routes.h"
#include "web/html_text.h"

namespace velmor::web {

// Phones first: one column, text at the browser's size, every link and
// button at least 44 CSS pixels high (2.75rem), long names wrapped anywhere
// rather than widening the page. ASCII only, so its bytes (and hash) are the
// same under any source encoding.
const std::string_view kPageStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;color:#1f2937;background:#fff;font-family:system-ui,-apple-system,\"Segoe UI\","
    "\"Hiragino Sans\",\"Noto Sans CJK JP\",Meiryo,sans-serif;font-size:1rem;line-height:1.6;"
    "-webkit-text-size-adjust:100%;text-size-adjust:100%}"
    "a{color:#1d4ed8}"
    "header{display:flex;flex-wrap:wrap;align-items:center;gap:.5rem 1rem;padding:.75rem 1rem;"
    "background:#f3f4f6;border-bottom:1px solid #d1d5db}"
    ".brand{font-size:1.25rem;font-weight:700;color:inherit;text-decoration:none}"
    ".search{display:flex;flex:1 1 18rem;gap:.5rem;margin:0}"
    ".search input{flex:1;min-width:0;min-height:2.75rem;padding:.5rem .75rem;font:inherit;"
    "border:1px solid #9ca3af;border-radius:.375rem}"
    ".search button,.dl{display:inline-flex;align-items:center;justify-content:center;min-height:2.75rem;"
    "padding:.5rem 1rem;font:inherit;border:0;border-radius:.375rem;background:#1d4ed8;color:#fff;"
    "text-decoration:none;cursor:pointer}"
    ".vh{position:absolute;width:1px;height:1px;margin:-1px;overflow:hidden;clip:rect(0 0 0 0);"
    "white-space:nowrap}"
    ".crumbs ol{display:flex;flex-wrap:wrap;margin:0;padding:.5rem 1rem;list-style:none}"
    ".crumbs li+li::before{content:\"\\203A\";padding:0 .5rem;color:#6b7280}"
    ".crumbs a{display:inline-block;padding:.5rem 0}"
    "main{max-width:48rem;padding:0 1rem 2rem}"
    "h1{font-size:1.5rem;line-height:1.3;margin:.5rem 0 1rem}"
    "h2{font-size:1.125rem;margin:1.5rem 0 .5rem}"
    "h1,li{overflow-wrap:anywhere}"
    ".items{margin:0;padding:0;list-style:none;border-top:1px solid #e5e7eb}"
    ".items li{border-bottom:1px solid #e5e7eb}"
    ".items>li>a{display:block;min-height:2.75rem;padding:.625rem .25rem}"
    ".binder{display:flex;flex-wrap:wrap;align-items:center;gap:.5rem 1rem;padding:.625rem .25rem}"
    ".binder .text{flex:1 1 14rem}"
    ".name{display:block;font-weight:600}"
    ".title,.place,.meta{display:block;color:#4b5563;font-size:.9375rem}"
    ".note{padding:.75rem 1rem;background:#fef3c7;border-radius:.375rem}";

namespace {

// In UTF-8 the letter takes three bytes and the terminator one. Shift_JIS would give 2 + 1 = 3,
// and the build stops instead of serving garbled text under the page's utf-8 charset.
static_assert(sizeof("ア") == 4, "the pages' Japanese texts must reach the program as UTF-8");

constexpr std::string_view kProduct = "VelmorManager";
// Between the names of a cabinet's place in a search result.
constexpr std::string_view kPlaceSeparator = " \u203A ";

// Every word a page shows besides the library's own, in one language.
struct Words {
  std::string_view lang;
  std::string_view library;
  // Meant for screen readers: the vh class hides it from view.
  std::string_view searchLabel;
  std::string_view searchButton;
  std::string_view breadcrumbLabel;
  // Returned by NameHtml without escaping, so it must be HTML already.
  std::string_view unnamed;
  std::string_view download;
  std::string_view pages;  // after the number; English has its singular apart
  // Chosen for a count of exactly 1; Japanese repeats the plural's text, having no singular form.
  std::string_view onePage;
  std::string_view noRoots;
  std::string_view noArchives;
  std::string_view noCabinets;
  std::string_view noBinders;
  std::string_view search;
  std::string_view cabinets;
  std::string_view binders;
  std::string_view resultsOpen;  // around the query in the search page's heading
  std::string_view resultsClose;
  std::string_view truncated;
  std::string_view emptyQuery;
  std::string_view nothingOpen;  // around the query when nothing matched
  std::string_view nothingClose;
  std::string_view backHome;
  std::string_view opdsAddress;  // before the catalog feeds' address
};

// Every value is appended to the HTML unescaped, so none may hold an ampersand, an angle bracket
// or a double quote. An initializer left out still compiles and gives an empty text, so a new
// member of Words needs a value here and in kEnglish.
constexpr Words kJapanese{
    .lang = "ja",
    .library = "ライブラリ",
    .searchLabel = "ライブラリを検索",
    .searchButton = "検索",
    .breadcrumbLabel = "現在の位置",
    .unnamed = "（名前なし）",
    .download = "ダウンロード",
    .pages = " ページ",
    .onePage = " ページ",
    .noRoots = "ライブラリにルートがありません。",
    .noArchives = "このルートにはアーカイブがありません。",
    .noCabinets = "このアーカイブにはキャビネットがありません。",
    .noBinders = "このキャビネットにはバインダーがありません。",
    .search = "検索",
    .cabinets = "キャビネット",
    .binders = "バインダー",
    .resultsOpen = "「",
    .resultsClose = "」の検索結果",
    .truncated = "一致したものが多いため、最初の一部だけを表示しています。言葉を足して絞り込んでください。",
    .emptyQuery = "検索する言葉を入力してください。",
    .nothingOpen = "「",
    .nothingClose = "」に一致するものは見つかりませんでした。",
    .backHome = "ライブラリに戻る",
    .opdsAddress = "電子書籍リーダー用 (OPDS): ",
};

// The words around the query stand in pairs because the order differs: English puts "Results for"
// before it, Japanese its words after it.
constexpr Words kEnglish{
    .lang = "en",
    .library = "Library",
    .searchLabel = "Search the library",
    .searchButton = "Search",
    .breadcrumbLabel = "You are here",
    .unnamed = "(no name)",
    .download = "Download",
    .pages = " pages",
    .onePage = " page",
    .noRoots = "The library has no roots.",
    .noArchives = "This root has no archives.",
    .noCabinets = "This archive has no cabinets.",
    .noBinders = "This cabinet has no binders.",
    .search = "Search",
    .cabinets = "Cabinets",
    .binders = "Binders",
    .resultsOpen = "Results for \u201C",
    .resultsClose = "\u201D",
    .truncated = "Only the first matches are shown. Add words to narrow the search.",
    .emptyQuery = "Enter words to search for.",
    .nothingOpen = "Nothing matches \u201C",
    .nothingClose = "\u201D.",
    .backHome = "Back to the library",
    .opdsAddress = "For e-reader apps (OPDS): ",
};

const Words& WordsFor(PageLanguage language) { return language == PageLanguage::kEnglish ? kEnglish : kJapanese; }

// One step of the breadcrumb: a link, or the page itself when href is empty.
// text is HTML already.
struct Crumb {
  std::string href;
  std::string text;
};

// The markup around what a page lists, and a guess at each listed item's
// size, so that a page of thousands of items is one allocation, not many.
constexpr std::size_t kFrameSize = 4096 + 2048;
// Only a guess: 1000 cabinets reserve 6144 + 320000 = 326144 bytes, and a page that outgrows this
// costs another allocation but stays correct.
constexpr std::size_t kItemSize = 320;

// A library name as HTML text; an empty name still gets a visible, tappable
// link text.
std::string NameHtml(std::u16string_view name, const Words& words) {
  return name.empty() ? std::string(words.unnamed) : EscapeHtml(name);
}

// The value stands between double quotes and is not escaped here: a raw double quote in it would
// end the attribute early.
void AppendAttribute(std::string& html, std::string_view name, std::string_view escapedValue) {
  html += ' ';
  html += name;
  html += "=\"";
  html += escapedValue;
  html += '"';
}

// From the doctype to the page's heading: head, header with the search form,
// breadcrumb. title and heading are HTML already; so is query, the search
// box's value.
void OpenPage(std::string& html, const Words& words, std::string_view title, std::string_view heading,
              std::string_view query, const std::vector<Crumb>& crumbs) {
  html += "<!DOCTYPE html>\n<html";
  AppendAttribute(html, "lang", words.lang);
  html +=
      ">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += title;
  html += " - ";
  html += kProduct;
  // Lets an app that is given a page's address find the catalog feed, by its rel and type.
  html += "</title>\n<link rel=\"alternate\" type=\"application/atom+xml;profile=opds-catalog;kind=navigation\"";
  AppendAttribute(html, "href", kOpdsPath);
  html += " title=\"OPDS\">\n<style>";
  // Nothing may be added between the style tags: a hash of an inline style, as a
  // Content-Security-Policy lists it, covers every byte there, line breaks included.
  html += kPageStyle;
  html += "</style>\n</head>\n<body>\n<header>\n<a class=\"brand\"";
  AppendAttribute(html, "href", HomePath());
  html += '>';
  html += kProduct;
  html += "</a>\n<form class=\"search\" role=\"search\" method=\"get\"";
  AppendAttribute(html, "action", kSearchPath);
  // The label's for and the input's id must stay equal, or the label no longer belongs to the box.
  // The input's name is the parameter that the form puts in the search URL, as in "?q=word".
  html += ">\n<label class=\"vh\" for=\"q\">";
  html += words.searchLabel;
  html += "</label>\n<input type=\"search\" id=\"q\" name=\"q\" enterkeyhint=\"search\"";
  AppendAttribute(html, "value", query);
  html += ">\n<button type=\"submit\">";
  html += words.searchButton;
  html += "</button>\n</form>\n</header>\n<nav class=\"crumbs\"";
  AppendAttribute(html, "aria-label", words.breadcrumbLabel);
  html += "><ol>";
  for (const Crumb& crumb : crumbs) {
    // Here clears href to mark the page itself; it gets no link and is announced as the current
    // page.
    if (crumb.href.empty()) {
      html += "<li aria-current=\"page\">";
      html += crumb.text;
    } else {
      html += "<li><a";
      AppendAttribute(html, "href", crumb.href);
      html += '>';
      html += crumb.text;
      html += "</a>";
    }
    html += "</li>";
  }
  html += "</ol></nav>\n<main>\n<h1>";
  html += heading;
  html += "</h1>\n";
}

// Closes main, body and html, which OpenPage left open; a list has to be closed by its caller
// before this.
void ClosePage(std::string& html) { html += "</main>\n</body>\n</html>\n"; }

// text goes in as HTML, which lets RenderHomePage pass a code element, and obliges callers to
// escape a query or host first.
void AppendParagraph(std::string& html, std::string_view className, std::string_view text) {
  html += "<p";
  AppendAttribute(html, "class", className);
  html += '>';
  html += text;
  html += "</p>\n";
}

// <li><a href="…">name</a></li>, with the item's place under the name when
// given (HTML already).
void AppendLinkItem(std::string& html, std::string_view href, std::string_view nameHtml, std::string_view placeHtml) {
  html += "<li><a";
  AppendAttribute(html, "href", href);
  html += '>';
  html += nameHtml;
  if (!placeHtml.empty()) {
    html += "<span class=\"place\">";
    html += placeHtml;
    html += "</span>";
  }
  html += "</a></li>\n";
}

void AppendPageCount(std::string& html, int pageCount, const Words& words) {
  html += std::to_string(pageCount);
  html += pageCount == 1 ? words.onePage : words.pages;
}

// "root › archive" for a cabinet's place, and "root › archive › cabinet"
// with withCabinet: the names only, as HTML.
std::string PlaceHtml(const LibraryIndex& index, const IndexedCabinet& cabinet, bool withCabinet, const Words& words) {
  // cabinet.archive and archive.root are positions in this index's lists, so cabinet has to come
  // from the same index.
  const IndexedArchive& archive = index.archives[cabinet.archive];
  std::string place = NameHtml(index.roots[archive.root].name, words);
  place += kPlaceSeparator;
  place += NameHtml(archive.name, words);
  if (withCabinet) {
    place += kPlaceSeparator;
    place += NameHtml(cabinet.name, words);
  }
  return place;
}

// A binder's entry: name, title when it says something more, where it is
// (search results only), page count and its download.
void AppendBinderItem(std::string& html, const LibraryIndex& index, const IndexedBinder& binder, bool withPlace,
                      const Words& words) {
  html += "<li class=\"binder\"><div class=\"text\"><span class=\"name\">";
  html += NameHtml(binder.name, words);
  html += "</span>";
  if (!binder.title.empty() && binder.title != binder.name) {
    html += "<span class=\"title\">";
    html += EscapeHtml(binder.title);
    html += "</span>";
  }
  if (withPlace) {
    const IndexedCabinet& cabinet = index.cabinets[binder.cabinet];
    // A link of its own, possible since the binder's entry is not itself a link: HTML allows none
    // inside another.
    html += "<a class=\"place\"";
    AppendAttribute(html, "href", CabinetPath(cabinet.key));
    html += '>';
    html += PlaceHtml(index, cabinet, true, words);
    html += "</a>";
  }
  html += "<span class=\"meta\">";
  AppendPageCount(html, binder.pageCount, words);
  html += "</span></div>";
  // A binder without a page (no settings file, or none of its page files
  // there) has nothing to download, as a client's catalog says of it too.
  if (binder.pageCount > 0) {
    html += "<a class=\"dl\"";
    AppendAttribute(html, "href", DownloadPath(binder.key, binder.name));
    // Without a value the attribute asks the browser to save the file but leaves its name to the
    // answer's header or the URL.
    html += " download>";
    html += words.download;
    html += "</a>";
  }
  html += "</li>\n";
}

// This and the three below give a linked step each; a page lists them from the library down and
// wraps its own in Here.
Crumb HomeCrumb(const Words& words) { return {HomePath(), std::string(words.library)}; }

Crumb RootCrumb(const IndexedRoot& root, const Words& words) {
  return {RootPath(root.key), NameHtml(root.name, words)};
}

Crumb ArchiveCrumb(const IndexedArchive& archive, const Words& words) {
  return {ArchivePath(archive.key), NameHtml(archive.name, words)};
}

Crumb CabinetCrumb(const IndexedCabinet& cabinet, const Words& words) {
  return {CabinetPath(cabinet.key), NameHtml(cabinet.name, words)};
}

// The page's own step: named, not linked.
Crumb Here(Crumb crumb) {
  crumb.href.clear();
  return crumb;
}

// Blank as the index's search splits words: no word to look for.
bool IsBlank(std::u16string_view query) {
  for (const char16_t c : query) {
    // U+3000 is the wide space that Japanese input methods type. A query of no characters is blank
    // too, as the loop then finds nothing.
    if (c != u' ' && c != u'\t' && c != u'\u3000') return false;
  }
  return true;
}

// One status's texts in both languages. They are appended unescaped, so they have to be HTML
// already.
struct Message {
  int status;
  std::string_view japaneseTitle;
  std::string_view japaneseText;
  std::string_view englishTitle;
  std::string_view englishText;
};

// MessageFor walks this from the top and takes the first row with the status, so a status belongs
// here once. A row gives the Japanese title and text first, then the English; the initializers
// have no names, so a swapped pair would compile and show the wrong language.
constexpr Message kMessages[] = {
    {400, "リクエストを読み取れません", "ブラウザーから届いたリクエストの形が正しくありません。", "Bad request",
     "The request from the browser could not be read."},
    {401, "ログインが必要です", "このライブラリを見るには、ユーザー名とパスワードを入力してください。",
     "Login required", "Enter the user name and password to see this library."},
    {404, "見つかりません", "このページは見つかりません。移動したか、削除された可能性があります。", "Not found",
     "This page cannot be found. It may have been moved or removed."},
    {405, "この操作はできません", "このページは見ることだけができます。", "Not allowed",
     "This page can only be viewed."},
    {413, "リクエストが大きすぎます", "リクエストが大きすぎるため、受け付けられません。", "Request too large",
     "The request is too large to be accepted."},
    {429, "アクセスが集中しています", "しばらく待ってから、もう一度お試しください。", "Too many requests",
     "Wait a moment, then try again."},
    {431, "ヘッダーが大きすぎます", "リクエストのヘッダーが大きすぎるため、受け付けられません。",
     "Request headers too large", "The request's headers are too large to be accepted."},
    {500, "サーバーでエラーが起きました", "しばらくしてから、もう一度お試しください。", "Server error",
     "Something went wrong on the server. Try again later."},
    {501, "対応していない操作です", "このサーバーはこのリクエストに対応していません。", "Not supported",
     "The server does not support this request."},
    {503, "ライブラリを読み込んでいます", "ライブラリを読み込み中です。少し待ってから、もう一度お試しください。",
     "Reading the library", "The library is being read. Try again in a moment."},
    {505, "対応していない HTTP バージョンです", "このサーバーは HTTP/1.1 と HTTP/1.0 に対応しています。",
     "HTTP version not supported", "The server speaks HTTP/1.1 and HTTP/1.0."},
};

// Its 0 is never compared: MessageFor falls back to this after the table, and the page prints the
// status it was asked for.
constexpr Message kOtherMessage = {0, "エラーが起きました", "しばらくしてから、もう一度お試しください。",
                                   "Something went wrong", "Try again later."};

const Message& MessageFor(int status) {
  for (const Message& message : kMessages) {
    if (message.status == status) return message;
  }
  return kOtherMessage;
}

// How much a browser wants one language: q in thousandths (-1: no range
// covers it), whether a range named it (not only "*"), and the first range
// that gave that q.
struct Preference {
  // -1 lies below an explicit weight of 0, so that Consider records "en;q=0" too.
  int q = -1;
  bool named = false;
  std::size_t position = 0;
};

bool IsOptionalWhiteSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsOptionalWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOptionalWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

using platform::IsAsciiDigit;
using platform::IsAsciiLetter;
using platform::LowerAscii;

// RFC 4647's language-range: "*", or 1*8ALPHA *("-" 1*8alphanum).
bool IsLanguageRange(std::string_view range) {
  // Only a lone star: "*-CH" goes into the loop and fails at its first character.
  if (range == "*") return true;
  std::size_t begin = 0;
  // first is true for the first subtag alone, where only letters count: "es-419" is a range, "4u"
  // is not.
  for (bool first = true;; first = false) {
    std::size_t end = range.find('-', begin);
    if (end == std::string_view::npos) end = range.size();
    const std::size_t length = end - begin;
    // A length of 0 catches an empty range, a doubled hyphen and one at the end, as in "en-",
    // where begin and end are both 3.
    if (length < 1 || length > 8) return false;
    for (std::size_t i = begin; i < end; ++i) {
      if (!IsAsciiLetter(range[i]) && (first || !IsAsciiDigit(range[i]))) return false;
    }
    if (end == range.size()) return true;
    begin = end + 1;
  }
}

// RFC 9110's qvalue, in thousandths: "0" or "1", then at most three decimals
// (only zeros after a "1").
std::optional<int> ParseQValue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  // Whole numbers keep the comparison exact: "0.85" is 0 + 8 * 100 + 5 * 10 = 850, and "1" is
  // 1000.
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // Five characters are the longest form, "0." with three decimals. A bare "0." or "1." passes,
  // and the loop then adds nothing.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char c : text.substr(2)) {
    // Keeps the result within 0 to 1000: "1.5" is refused rather than read as 1500.
    if (!IsAsciiDigit(c) || (text[0] == '1' && c != '0')) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// The range's first subtag is primary ("en" for "en-US"), compared without case.
bool HasPrimarySubtag(std::string_view range, std::string_view primary) {
  // The next character has to be a hyphen, or "eng" would pass for "en".
  if (range.size() < primary.size() || (range.size() > primary.size() && range[primary.size()] != '-')) return false;
  for (std::size_t i = 0; i < primary.size(); ++i) {
    // Only the range is lowered, so primary has to be given in lower case.
    if (LowerAscii(range[i]) != primary[i]) return false;
  }
  return true;
}

// Folds one more range into what is known of a language. With "en;q=0.2, *;q=0.9" English keeps
// 200, since its own range counts over the star, while Japanese takes 900 from the star and wins.
void Consider(Preference& preference, int q, bool named, std::size_t position) {
  // A range that names the language outranks "*" whatever their q's.
  if (named && !preference.named) {
    preference = {q, true, position};
  } else if (named == preference.named && q > preference.q) {
    // On an equal q the earlier range stays, because the comparison is strict. A star after a
    // named range matches neither branch and changes nothing.
    preference = {q, named, position};
  }
}

// Whether a is preferred to b: a higher q, then a named language over "*",
// then the range that came first.
bool Outranks(const Preference& a, const Preference& b) {
  // For "en, ja" both have q 1000 and are named, so position 0 against 1 puts English first. Of
  // two equal preferences neither outranks the other.
  if (a.q != b.q) return a.q > b.q;
  if (a.named != b.named) return a.named;
  return a.position < b.position;
}

}  // namespace

PageLanguage PreferredLanguage(std::optional<std::string_view> acceptLanguage) {
  if (!acceptLanguage) return PageLanguage::kJapanese;
  Preference japanese;
  Preference english;
  std::string_view rest = *acceptLanguage;
  for (std::size_t position = 0; !rest.empty(); ++position) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = TrimWhiteSpace(rest.substr(0, comma));
    // Moves rest on before any continue below, so that a skipped element cannot stall the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    // An element that does not read as a range with at most a weight says
    // nothing about either language.
    const std::size_t semicolon = element.find(';');
    const std::string_view range = TrimWhiteSpace(element.substr(0, semicolon));
    if (!IsLanguageRange(range)) continue;
    int q = 1000;
    if (semicolon != std::string_view::npos) {
      const std::string_view weight = TrimWhiteSpace(element.substr(semicolon + 1));
      // The weight must be the only parameter: "en;level=1;q=0.5" is skipped as a whole, not taken
      // at full weight.
      if (weight.size() < 2 || LowerAscii(weight[0]) != 'q' || weight[1] != '=') continue;
      const std::optional<int> value = ParseQValue(weight.substr(2));
      if (!value) continue;
      q = *value;
    }
    if (range == "*") {
      // The star covers both languages; named is false, so a range of their own counts instead,
      // earlier or later in the list.
      Consider(japanese, q, false, position);
      Consider(english, q, false, position);
    } else if (HasPrimarySubtag(range, "ja")) {
      Consider(japanese, q, true, position);
    } else if (HasPrimarySubtag(range, "en")) {
      Consider(english, q, true, position);
    }
  }
  // English needs a q above 0 and a clear win. "en-US,en;q=0.9,ja;q=0.8" gives 1000 against 800,
  // so English. "fr" leaves both at -1, and "*" gives both the same q and position, so Japanese is
  // shown for either.
  return english.q > 0 && Outranks(english, japanese) ? PageLanguage::kEnglish : PageLanguage::kJapanese;
}

std::string RenderHomePage(const LibraryIndex& index, PageLanguage language, std::optional<std::string_view> host) {
  const Words& words = WordsFor(language);
  std::string html;
  html.reserve(kFrameSize + index.roots.size() * kItemSize);
  OpenPage(html, words, words.library, words.library, {}, {Here(HomeCrumb(words))});
  if (index.roots.empty()) {
    AppendParagraph(html, "empty", words.noRoots);
  } else {
    html += "<ul class=\"items\">\n";
    for (const IndexedRoot& root : index.roots) {
      AppendLinkItem(html, RootPath(root.key), NameHtml(root.name, words), {});
    }
    html += "</ul>\n";
  }
  // Text to copy, not a link: a browser would only show the feed's XML.
  std::string address;
  if (host) {
    address = "http://";
    // The host is the caller's raw text, so it is escaped like a library name, after a change to
    // the UTF-16 that EscapeHtml takes. Without a host the address is the path alone.
    address += EscapeHtml(platform::FromUtf8(*host));
  }
  address += kOpdsPath;
  std::string text(words.opdsAddress);
  text += "<code>";
  text += address;
  text += "</code>";
  AppendParagraph(html, "meta", text);
  ClosePage(html);
  return html;
}

std::string RenderRootPage(const LibraryIndex& index, const IndexedRoot& root, PageLanguage language) {
  const Words& words = WordsFor(language);
  const std::string name = NameHtml(root.name, words);
  std::string html;
  html.reserve(kFrameSize + root.archives.size() * kItemSize);
  OpenPage(html, words, name, name, {}, {HomeCrumb(words), Here(RootCrumb(root, words))});
  if (root.archives.empty()) {
    AppendParagraph(html, "empty", words.noArchives);
  } else {
    html += "<ul class=\"items\">\n";
    // root.archives holds positions in index.archives, so root has to belong to this index.
    for (const std::size_t i : root.archives) {
      const IndexedArchive& archive = index.archives[i];
      AppendLinkItem(html, ArchivePath(archive.key), NameHtml(archive.name, words), {});
    }
    html += "</ul>\n";
  }
  ClosePage(html);
  return html;
}

std::string RenderArchivePage(const LibraryIndex& index, const IndexedArchive& archive, PageLanguage language) {
  const Words& words = WordsFor(language);
  const IndexedRoot& root = index.roots[archive.root];
  const std::string name = NameHtml(archive.name, words);
  std::string html;
  html.reserve(kFrameSize + archive.cabinets.size() * kItemSize);
  OpenPage(html, words, name, name, {}, {HomeCrumb(words), RootCrumb(root, words), Here(ArchiveCrumb(archive, words))});
  if (archive.cabinets.empty()) {
    AppendParagraph(html, "empty", words.noCabinets);
  } else {
    html += "<ul class=\"items\">\n";
    for (const std::size_t i : archive.cabinets) {
      const IndexedCabinet& cabinet = index.cabinets[i];
      AppendLinkItem(html, CabinetPath(cabinet.key), NameHtml(cabinet.name, words), {});
    }
    html += "</ul>\n";
  }
  ClosePage(html);
  return html;
}

std::string RenderCabinetPage(const LibraryIndex& index, const IndexedCabinet& cabinet, PageLanguage language) {
  const Words& words = WordsFor(language);
  // The way up for the breadcrumb, in two steps: cabinet to archive, archive to root.
  const IndexedArchive& archive = index.archives[cabinet.archive];
  const IndexedRoot& root = index.roots[archive.root];
  const std::string name = NameHtml(cabinet.name, words);
  std::string html;
  html.reserve(kFrameSize + cabinet.binders.size() * kItemSize);
  OpenPage(
      html, words, name, name, {},
      {HomeCrumb(words), RootCrumb(root, words), ArchiveCrumb(archive, words), Here(CabinetCrumb(cabinet, words))});
  if (cabinet.binders.empty()) {
    AppendParagraph(html, "empty", words.noBinders);
  } else {
    html += "<ul class=\"items\">\n";
    // No place under the entries: the breadcrumb shows it for the whole page.
    for (const std::size_t i : cabinet.binders) AppendBinderItem(html, index, index.binders[i], false, words);
    html += "</ul>\n";
  }
  ClosePage(html);
  return html;
}

std::string RenderSearchPage(const LibraryIndex& index, std::u16string_view query,
                             const LibraryIndex::SearchResult& result, PageLanguage language) {
  const Words& words = WordsFor(language);
  // Decides heading and body both; for a blank query the result only sizes the buffer, whatever it
  // holds.
  const bool blank = IsBlank(query);
  // Used as element text in title, heading and message and as the value of the search box, so the
  // escaping has to serve an attribute as well.
  const std::string queryHtml = EscapeHtml(query);
  std::string heading(words.search);
  if (!blank) {
    heading = words.resultsOpen;
    heading += queryHtml;
    heading += words.resultsClose;
  }
  std::string html;
  html.reserve(kFrameSize + (result.cabinets.size() + result.binders.size()) * kItemSize);
  // The last step is built without an address, which marks it as this page, as Here does for the
  // others.
  OpenPage(html, words, heading, heading, queryHtml, {HomeCrumb(words), {std::string(), std::string(words.search)}});
  if (blank) {
    AppendParagraph(html, "empty", words.emptyQuery);
  } else if (result.cabinets.empty() && result.binders.empty()) {
    std::string text(words.nothingOpen);
    text += queryHtml;
    text += words.nothingClose;
    AppendParagraph(html, "empty", text);
  } else {
    if (result.truncated) AppendParagraph(html, "note", words.truncated);
    if (!result.cabinets.empty()) {
      html += "<h2>";
      html += words.cabinets;
      html += "</h2>\n<ul class=\"items\">\n";
      for (const std::size_t i : result.cabinets) {
        const IndexedCabinet& cabinet = index.cabinets[i];
        // The cabinet's own name is the link's text, so its place stops at the archive.
        AppendLinkItem(html, CabinetPath(cabinet.key), NameHtml(cabinet.name, words),
                       PlaceHtml(index, cabinet, false, words));
      }
      html += "</ul>\n";
    }
    if (!result.binders.empty()) {
      html += "<h2>";
      html += words.binders;
      html += "</h2>\n<ul class=\"items\">\n";
      for (const std::size_t i : result.binders) AppendBinderItem(html, index, index.binders[i], true, words);
      html += "</ul>\n";
    }
  }
  ClosePage(html);
  return html;
}

// Takes no LibraryIndex, so it can answer when there is none to show, as with 503 while the
// library is read.
std::string RenderMessagePage(int status, PageLanguage language) {
  const Words& words = WordsFor(language);
  const Message& message = MessageFor(status);
  const bool english = language == PageLanguage::kEnglish;
  const std::string_view title = english ? message.englishTitle : message.japaneseTitle;
  std::string html;
  html.reserve(kFrameSize);
  OpenPage(html, words, title, title, {}, {HomeCrumb(words)});
  AppendParagraph(html, "message", english ? message.englishText : message.japaneseText);
  std::string code = "HTTP ";
  // The number given, also when kOtherMessage supplies the texts: 418 shows "HTTP 418" under the
  // general title.
  code += std::to_string(status);
  AppendParagraph(html, "meta", code);
  html += "<p><a";
  AppendAttribute(html, "href", HomePath());
  html += '>';
  html += words.backHome;
  html += "</a></p>\n";
  ClosePage(html);
  return html;
}

}  // namespace velmor::web
