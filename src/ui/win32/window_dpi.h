// The dots per inch that a window is drawn at, for sizes that the program
// gives in pixels at 96 DPI (100 %).
#pragma once

#include <windows.h>

namespace velmor::ui {

inline constexpr int kBaseDpi = 96;

// Not in the headers of the oldest system that the program builds for; the
// message reaches only per-monitor aware windows.
inline constexpr UINT kDpiChangedMessage = 0x02E0;  // WM_DPICHANGED

// GetDpiForWindow where the system has it (Windows 10 1607 and later),
// otherwise the screen's LOGPIXELSX, which is the DPI of a system-aware
// program on earlier systems.
UINT WindowDpi(HWND window);

// The screen's LOGPIXELSX: the DPI that the whole desktop had when the user
// logged on, and all that a system before Windows 10 knows.
UINT SystemDpi();

// pixelsAt96 at dpi, rounded to the nearest pixel.
int ScaleForDpi(int pixelsAt96, UINT dpi);

// The width (and height) of a small icon at dpi: the caption's and the
// notification area's. GetSystemMetrics answers for the system DPI only.
int SmallIconSize(UINT dpi);

// Whether the dialog manager itself lays the dialog out anew when its DPI
// changes: a dialog of a Per-Monitor v2 thread, Windows 10 1703 and later.
// Elsewhere (and under wine) the program does it.
bool SystemRescalesDialog(HWND dialog);

}  // namespace velmor::ui
