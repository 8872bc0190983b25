// Library names in the front's URLs: a link that carries a name (a search
// query, a download's file name) carries it percent-encoded, so that no
// character of it can end the segment, start a query or leave the URL.
#pragma once

#include <string>
#include <string_view>

namespace velmor::web {

// The UTF-8 bytes of text with every byte but RFC 3986's unreserved
// characters (letters, digits, - . _ ~) written as %XX. Safe as a path
// segment and as a query's name or value. A segment that is "." or ".."
// keeps its dots, and browsers and the front's own reading treat such a
// segment as a step: it never names anything, so URLs name things by keys.
// Unpaired surrogates become U+FFFD.
std::string PercentEncode(std::u16string_view text);

}  // namespace velmor::web
