// The name under which a browser saves a downloaded binder. The binder's own
// name (from the library's files, often Japanese) goes into the
// Content-Disposition header twice, as RFC 6266 advises: percent-encoded
// UTF-8 for the browsers that read filename* (RFC 8187), and an ASCII
// fallback for those that do not. Neither form can break the header or name
// a path: quotes, backslashes, slashes and control characters never reach it.
#pragma once

#include <string>
#include <string_view>

namespace velmor::web {

// The file name used when the binder's name leaves nothing to show.
inline constexpr std::string_view kFallbackFileStem = "binder";

// attachment; filename="<ASCII fallback>.pdf"; filename*=UTF-8''<percent-encoded name>.pdf
//
// The name's slashes, backslashes and control characters become "_", and a
// ".pdf" it already ends with is not doubled. In the fallback every
// character outside printable ASCII, and " \ / % (a "%" with two hex digits
// after it reads as an escape to some browsers), becomes "_"; a fallback
// without a letter or a digit becomes kFallbackFileStem.
std::string AttachmentDisposition(std::u16string_view binderName);

// The last segment of a download's URL: the same name percent-encoded (ASCII
// only), ending in ".pdf", so that a browser that saves under the URL's name
// saves under the binder's. It only dresses the URL: the binder is named by
// the segment before it.
std::string DownloadSegment(std::u16string_view binderName);

}  // namespace velmor::web
