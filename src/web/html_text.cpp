#include "web/html_text.h"

#include "platform/text.h"

namespace velmor::web {

std::string EscapeHtml(std::u16string_view text) {
  std::u16string clean(text);
  for (char16_t& c : clean) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'\uFFFD';
  }
  // Bytes of a UTF-8 sequence beyond ASCII are never ASCII, so escaping the
  // bytes escapes exactly the characters.
  const std::string utf8 = platform::ToUtf8(clean);
  std::string escaped;
  escaped.reserve(utf8.size() + utf8.size() / 8);
  for (const char c : utf8) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace velmor::web
