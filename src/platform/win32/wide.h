// The program's UTF-16 text and the wide-character Win32 API: wchar_t is 16
// bits on Windows, so the characters pass unchanged. Every Win32 caller,
// platform, PDF tool library and user interface alike, takes its views from
// here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Terminated text, as the API takes names and paths; no copy.
inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
// The characters of a view, not terminated: only for calls that take the length too.
inline const wchar_t* WideData(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }
// A terminated copy of a view, for calls that want a terminated string.
inline std::wstring WideCopy(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

inline std::u16string FromWide(const wchar_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}
inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace velmor::platform
