/*
 * Converts between UTF-16 and two narrow encodings, the calling thread's ANSI code page and code
 * page 932. Both directions call the Windows function twice, first to measure and then to fill a
 * buffer of that size. A failed conversion returns empty text, just as empty input does.
 */
#include <windows.h>

#include "platform/codepage.h"
#include "platform/win32/wide.h"

namespace velmor::platform {
namespace {

NarrowText ToNarrow(UINT codePage, std::u16string_view text) {
  NarrowText result;
  if (text.empty()) return result;
  // No best-fit characters: what the code page lacks becomes "?", never a
  // look-alike that means something else.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  // With an explicit length the functions neither stop at an embedded null nor add a terminator to
  // the result.
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(codePage, flags, WideData(text), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return result;
  result.bytes.resize(static_cast<std::size_t>(needed));
  // Set by Windows when a character had no counterpart and was replaced, which tells the caller
  // that the bytes lost something.
  BOOL usedDefault = FALSE;
  const int written =
      WideCharToMultiByte(codePage, flags, WideData(text), length, result.bytes.data(), needed, nullptr, &usedDefault);
  result.bytes.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  result.usedDefaultChar = usedDefault != FALSE;
  return result;
}

std::u16string ToWide(UINT codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  const int written =
      MultiByteToWideChar(codePage, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()), needed);
  // If the second call fails, this drops the zero-filled buffer instead of returning it as text.
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

}  // namespace

NarrowText WideToAnsi(std::u16string_view text) { return ToNarrow(CP_THREAD_ACP, text); }
std::u16string AnsiToWide(std::string_view bytes) { return ToWide(CP_THREAD_ACP, bytes); }
NarrowText WideToCp932(std::u16string_view text) { return ToNarrow(932, text); }
std::u16string Cp932ToWide(std::string_view bytes) { return ToWide(932, bytes); }

}  // namespace velmor::platform
