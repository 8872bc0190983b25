/*
 * Reads a window's text in two steps, the length first and then the text, as UTF-16.
 */
#include "ui/win32/window_text.h"

namespace velmor::ui {

std::u16string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  // Cuts the terminating null and any unused room.
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

}  // namespace velmor::ui
