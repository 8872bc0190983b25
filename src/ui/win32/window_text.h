// The text of a window or control, as the program's UTF-16 text.
#pragma once

#include <windows.h>

#include <string>

namespace velmor::ui {

// The whole text, however long.
std::u16string WindowText(HWND window);

}  // namespace velmor::ui
