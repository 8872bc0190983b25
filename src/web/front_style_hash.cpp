// The stylesheet's hash lives apart from the pages: only the server's
// answer headers need it, and the pages render without a digest.
#include <cstdint>
#include <vector>

#include "app/base64.h"
#include "platform/digest.h"
#include "web/front_pages.h"

namespace velmor::web {

std::string StyleHash() {
  const auto digest = platform::Sha256(kPageStyle);
  const std::u16string base64 = app::EncodeBase64(std::vector<std::uint8_t>(digest.begin(), digest.end()));
  std::string source = "'sha256-";
  for (const char16_t c : base64) source += static_cast<char>(c);  // base64's alphabet is ASCII
  source += '\'';
  return source;
}

}  // namespace velmor::web
