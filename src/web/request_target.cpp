/*
 * Turns the raw target of an HTTP request into decoded path segments and query parameters, or
 * refuses it whole. The target is split on its raw delimiters first, and each piece then goes
 * through percent-decoding to bytes and strict UTF-8 decoding to UTF-16. That order keeps an
 * encoded "&" or "=" a character of its piece. A failure at either decoding step travels up as
 * std::nullopt, so a caller gets a fully decoded result or none.
 */
#include "web/request_target.h"

#include <http_parser.h>

#include <cstdint>

namespace velmor::web {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The "%" and its two digits need three characters from i on. In "a%4" i is 1 and only two
      // remain, so it is refused before text[i + 2] is read.
      if (text.size() - i < 3) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%E6" gives 14 << 4 | 6 = 0xE6. The byte is not looked at again, so "%2541" becomes "%41"
      // and not "A".
      bytes.push_back(static_cast<char>(high << 4 | low));
      i += 2;
    } else {
      // Only a literal "+" can become a space; "%2B" took the branch above and stays a plus.
      bytes.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
  }
  return bytes;
}

bool IsControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Strict UTF-8 (the well-formed sequences of Unicode's table 3-7) to UTF-16,
// refusing control characters on the way.
std::optional<std::u16string> DecodeUtf8(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t c = 0;
    // The range allowed for the second byte. Some leads narrow it below; later bytes take the full
    // 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
      if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;   // shorter forms are overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      // Continuation bytes without a lead end here, as do 0xC0 and 0xC1, which could only start
      // overlong forms, and 0xF5 and up.
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return std::nullopt;
      // Each continuation byte adds six bits: E3 81 82 gives 0x3, then 0xC1, then U+3042.
      c = c << 6 | (next & 0x3Fu);
    }
    if (IsControl(c)) return std::nullopt;
    if (c >= 0x10000) {
      // U+20BB7 less 0x10000 is 0x10BB7: its upper bits 0x42 give 0xD842, its lower ten 0x3B7 give
      // 0xDFB7.
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return text;
}

// The piece of the target that the URL parser found for field, if any.
std::optional<std::string_view> Field(std::string_view target, const http_parser_url& url,
                                      http_parser_url_fields field) {
  // The offsets of a field mean something only when its bit is set. The view returned points into
  // target and lives no longer than its text.
  if ((url.field_set & (1u << field)) == 0) return std::nullopt;
  return target.substr(url.field_data[field].off, url.field_data[field].len);
}

}  // namespace

const std::u16string* RequestTarget::Find(std::u16string_view name) const {
  for (const QueryParameter& parameter : query) {
    // The pointer leads into query, so it holds only while that vector is left unchanged.
    if (parameter.name == name) return &parameter.value;
  }
  return nullptr;
}

std::optional<std::u16string> DecodeUrlComponent(std::string_view text, bool plusIsSpace) {
  const std::optional<std::string> bytes = PercentDecode(text, plusIsSpace);
  if (!bytes) return std::nullopt;
  return DecodeUtf8(*bytes);
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  // The request's own parser splits the target (a path, or an absolute URL
  // as a proxy would send it) into its parts.
  http_parser_url url;
  http_parser_url_init(&url);
  if (target.empty() || http_parser_parse_url(target.data(), target.size(), 0, &url) != 0) return std::nullopt;
  std::string_view path = Field(target, url, UF_PATH).value_or("/");
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);

  RequestTarget result;
  if (!path.empty()) {
    for (std::size_t begin = 0;;) {
      const std::size_t end = path.find('/', begin);
      // After a trailing "/" begin equals path.size(), which substr accepts: it gives the empty
      // last segment.
      std::optional<std::u16string> segment =
          DecodeUrlComponent(path.substr(begin, end == std::string_view::npos ? end : end - begin), false);
      // The check comes after decoding, so "%2E%2E" is caught like "..".
      if (!segment || *segment == u"." || *segment == u"..") return std::nullopt;
      result.segments.push_back(std::move(*segment));
      if (end == std::string_view::npos) break;
      begin = end + 1;
    }
  }

  if (const std::optional<std::string_view> query = Field(target, url, UF_QUERY)) {
    for (std::size_t begin = 0; begin <= query->size();) {
      std::size_t end = query->find('&', begin);
      if (end == std::string_view::npos) end = query->size();
      const std::string_view piece = query->substr(begin, end - begin);
      // For the last piece this is query->size() + 1, which ends the loop.
      begin = end + 1;
      if (piece.empty()) continue;
      const std::size_t equals = piece.find('=');
      // Only the first "=" divides: "a=b=c" is "a" with "b=c". Without one, equals is npos and the
      // whole piece is the name.
      std::optional<std::u16string> name = DecodeUrlComponent(piece.substr(0, equals), true);
      std::optional<std::u16string> value =
          DecodeUrlComponent(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1), true);
      if (!name || !value) return std::nullopt;
      result.query.push_back({std::move(*name), std::move(*value)});
    }
  }
  return result;
}

}  // namespace velmor::web
