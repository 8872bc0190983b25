// Text helpers shared by every layer. Inside the program all text is UTF-16
// (std::u16string), as the Windows API and the library's files speak it; UTF-8
// appears only at the POSIX file-system and terminal boundary.
#pragma once

#include <string>
#include <string_view>

namespace velmor::platform {

// The separator of file-system paths on this platform.
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD on the way to UTF-8;
// invalid UTF-8 bytes become U+FFFD on the way back.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// UTF-16 <-> UTF-16LE bytes, as the library application's files, the catalog
// files and the protected password keep text. An odd last byte is dropped.
std::string ToUtf16Le(std::u16string_view text);
std::u16string FromUtf16Le(std::string_view bytes);
// The byte-order mark that begins a UTF-16LE text file.
inline constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
// A UTF-16LE text file's bytes: the mark, then the text.
inline std::string ToUtf16LeWithMark(std::u16string_view text) { return std::string(kUtf16LeMark) + ToUtf16Le(text); }

// UTF-8 for one line of a terminal or a log, when the text comes from outside
// (a peer, a file name, a catalog name). Control characters (C0, DEL and C1)
// are written as escapes, \x1B or \u009B, so that such a text can neither end
// the line, split its tab-separated fields nor send the terminal a command.
std::string ToPrintableUtf8(std::u16string_view text);

// Decimal text of a number, as UTF-16.
std::u16string ToU16(long long number);

// Reads the leading decimal integer as wcstol does: optional white space, an
// optional sign, then digits up to the first other character; 0 without digits.
// Values beyond the 32-bit range saturate, as the C conversion does for long.
int ParseLeadingInt(std::u16string_view text);

// printf's "%0<width>d" for one number, as UTF-16.
std::u16string FormatZeroPadded(int number, int width);

// ASCII-only case folding, as used for comparing INI names.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

}  // namespace velmor::platform
