// Conversion between the program's UTF-16 text and the byte texts of the
// outside world: the host's ANSI code page (what the client speaks) and code
// page 932 (the page list handed to the PDF tool library).
//
// Characters that the code page cannot represent become its default character
// ("?"); no best-fit substitution is made, so that a text can never turn into
// a different, meaningful one (a fullwidth or look-alike character becoming a
// path separator, for example). Invalid or truncated byte sequences never make
// a conversion fail: they decode as Windows decodes them.
#pragma once

#include <string>
#include <string_view>

namespace velmor::platform {

struct NarrowText {
  std::string bytes;
  bool usedDefaultChar = false;  // some character could not be represented
};

// The thread's ANSI code page. On POSIX hosts this is code page 932, the code
// page of the Japanese Windows hosts that the client was made for.
NarrowText WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view bytes);

// Code page 932 (Shift_JIS with the NEC and IBM extensions), whatever the host.
NarrowText WideToCp932(std::u16string_view text);
std::u16string Cp932ToWide(std::string_view bytes);

}  // namespace velmor::platform
