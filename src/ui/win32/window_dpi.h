// The dots per inch that a window is drawn at, for sizes that the program
// gives in pixels at 96 DPI (100 %).
#pragma once

#include <windows.h>

namespace velmor::ui {

inline constexpr int kBaseDpi = 96;

// GetDpiForWindow where the system has it (Windows 10 1607 and later),
// otherwise the screen's LOGPIXELSX, which is the DPI of a system-aware
// program on earlier systems.
UINT WindowDpi(HWND window);

// pixelsAt96 at dpi, rounded to the nearest pixel.
int ScaleForDpi(int pixelsAt96, UINT dpi);

}  // namespace velmor::ui
