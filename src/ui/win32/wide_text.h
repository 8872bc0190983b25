// The user interface's text and the wide-character Win32 API: the views of
// platform/win32/wide.h, and the text of a window.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace velmor::ui {

using platform::FromWide;
using platform::Wide;

// The whole text of a window or control, however long.
std::u16string WindowText(HWND window);

}  // namespace velmor::ui
