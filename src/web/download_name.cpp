/*
 * Makes the two forms of a binder's download name, for the Content-Disposition header and for the
 * URL. Both start from StemOrFallback, which cleans the name and never returns it empty, and both
 * add ".pdf" only after encoding.
 */
#include "web/download_name.h"

#include "platform/ascii.h"
#include "web/url_encoding.h"

namespace velmor::web {
namespace {

constexpr std::u16string_view kPdfExtension = u".pdf";

// The name without its ".pdf", with nothing in it that could name a folder or
// end a line.
std::u16string FileStem(std::u16string_view binderName) {
  // Cut before cleaning: "a.PDF" becomes "a", and ".pdf" alone becomes empty, which StemOrFallback
  // fills.
  if (platform::EndsWithIgnoringAsciiCase(binderName, kPdfExtension)) binderName.remove_suffix(kPdfExtension.size());
  std::u16string stem(binderName);
  for (char16_t& c : stem) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'/' || c == u'\\') c = u'_';
  }
  return stem;
}

std::string AsciiFallback(std::u16string_view stem) {
  std::string fallback;
  bool letterOrDigit = false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char16_t c = stem[i];
    // A surrogate pair is one character, and one "_".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < stem.size() && stem[i + 1] >= 0xDC00 && stem[i + 1] <= 0xDFFF) ++i;
    // For a pair c is still the high surrogate, above 0x7E, so one "_" is added.
    if (c < 0x20 || c > 0x7E || c == u'"' || c == u'\\' || c == u'/' || c == u'%') {
      fallback += '_';
      continue;
    }
    letterOrDigit |= (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    fallback += static_cast<char>(c);
  }
  // Two kanji give "__", which says nothing, so "binder" is used.
  return letterOrDigit ? fallback : std::string(kFallbackFileStem);
}

std::u16string StemOrFallback(std::u16string_view binderName) {
  std::u16string stem = FileStem(binderName);
  if (stem.empty()) stem.assign(kFallbackFileStem.begin(), kFallbackFileStem.end());
  return stem;
}

}  // namespace

std::string AttachmentDisposition(std::u16string_view binderName) {
  const std::u16string stem = StemOrFallback(binderName);
  std::string value = "attachment; filename=\"";
  value += AsciiFallback(stem);
  value += ".pdf\"; filename*=UTF-8''";
  // Keeps the real name even where the fallback became "binder".
  value += PercentEncode(stem);
  value += ".pdf";
  return value;
}

std::string DownloadSegment(std::u16string_view binderName) {
  return PercentEncode(StemOrFallback(binderName)) + ".pdf";
}

}  // namespace velmor::web
