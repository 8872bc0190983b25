// The browser front's pages, rendered on the server as complete HTML5
// documents in UTF-8. They hold no script and load nothing else: links and
// one GET form are all a browser needs, so they work with scripts off, and
// the front's Content-Security-Policy can forbid everything but the one
// stylesheet below (allowed by its hash). Every text that comes from the
// library (names, titles, keys) or from the request (the query) reaches a
// page only through EscapeHtml, and a URL only through the front's path
// builders.
//
// The pages show what they are given: the item and the index's vectors. They
// never look a key up or search, so that the one who routes decides what a
// request names and what status it gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/library_index.h"

namespace velmor::web {

// Japanese is the product's language and the pages' default.
enum class PageLanguage { kJapanese, kEnglish };

// From the request's Accept-Language (RFC 9110's q-values): English when the
// browser prefers English to Japanese, Japanese otherwise (no header, an
// unreadable one, "*", or neither language asked for). A range counts for a
// language when its first subtag is that language's ("en-US" for English);
// among those the highest q counts, and "*" stands for a language no range
// names. At equal q a named language beats "*", then the earlier range wins.
// q=0 means "not acceptable".
PageLanguage PreferredLanguage(std::optional<std::string_view> acceptLanguage);

// The pages' only styling, sent inline in a <style> element exactly as it
// stands here (so that its hash matches), ASCII only.
extern const std::string_view kPageStyle;

// 'sha256-<base64>' of kPageStyle: the style-src source that allows it.
std::string StyleHash();

// The library's roots, and the catalog feeds' address to paste into a
// reader app: "http://<host>/opds" with the request's Host (host[:port], as
// the browser reached the front; the caller passes it only when it reads as
// one), or just the path without it.
std::string RenderHomePage(const LibraryIndex& index, PageLanguage language,
                           std::optional<std::string_view> host = std::nullopt);
// A root's archives, an archive's cabinets; the item belongs to index.
std::string RenderRootPage(const LibraryIndex& index, const IndexedRoot& root, PageLanguage language);
std::string RenderArchivePage(const LibraryIndex& index, const IndexedArchive& archive, PageLanguage language);
// A cabinet's binders, each with its page count and a download link.
std::string RenderCabinetPage(const LibraryIndex& index, const IndexedCabinet& cabinet, PageLanguage language);
// What index.Search(query, …) found, with the query back in the search box.
std::string RenderSearchPage(const LibraryIndex& index, std::u16string_view query,
                             const LibraryIndex::SearchResult& result, PageLanguage language);
// A short page for an error answer: 400, 401, 404, 405, 413, 429, 431, 500,
// 501, 503 (the library is still being read) and 505 have their own words;
// any other status a general one.
std::string RenderMessagePage(int status, PageLanguage language);

}  // namespace velmor::web
