// The program's UTF-16 text and the wide-character Win32 API: wchar_t is
// 16 bits on Windows, so the characters pass unchanged.
#pragma once

#include <windows.h>

#include <string>

namespace velmor::ui {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

inline std::u16string FromWide(const wchar_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The whole text of a window or control, however long.
std::u16string WindowText(HWND window);

}  // namespace velmor::ui
