// Byte- and code-unit-level ASCII tests for the protocols' own words (HTTP
// headers, frame lengths, file extensions): never locale-dependent, unlike
// <cctype>, and defined for every char value.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmor::platform {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Whether text ends with lowerSuffix, ASCII letters of text compared without case.
constexpr bool EndsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  const std::u16string_view tail = text.substr(text.size() - lowerSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (LowerAscii(tail[i]) != lowerSuffix[i]) return false;
  }
  return true;
}

}  // namespace velmor::platform
