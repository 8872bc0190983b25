/*
 * Turns UTF-16 text into percent-encoded ASCII by way of its UTF-8 bytes.
 */
#include "web/url_encoding.h"

#include "platform/text.h"

namespace velmor::web {

std::string PercentEncode(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = platform::ToUtf8(text);
  std::string encoded;
  encoded.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    // As a signed char, a byte from 0x80 up would be negative, and kHex[byte >> 4] would index
    // before the table.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace velmor::web
