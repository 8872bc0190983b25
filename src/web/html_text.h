// Library names in the front's pages. A name comes from the library's files,
// which anyone with write access to the library folders chose: it lands in a
// page only through this escaping, so that it always shows as text and can
// never become markup, an attribute's end or a script.
#pragma once

#include <string>
#include <string_view>

namespace velmor::web {

// UTF-8 for HTML text and for an attribute value in double or single quotes:
// & < > " ' become character references. Control characters (which a
// document may not hold) and unpaired surrogates become U+FFFD.
std::string EscapeHtml(std::u16string_view text);

}  // namespace velmor::web
