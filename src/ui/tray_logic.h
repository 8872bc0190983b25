// The notification-area icon's callback, free of any window: which mouse
// messages for which icon do something, and what.
#pragma once

#include <cstdint>

namespace velmor::ui {

// The icon's id; its tip is the program's title.
inline constexpr unsigned kTrayIconId = 100;

// What the mouse did on the icon, as the window system's callback reports it
// (ui/win32/tray_icon.h translates the shell's messages).
enum class TrayMouse {
  LeftDoubleClick,
  RightButtonDown,
  Other,  // single clicks, moves and button releases
};

enum class TrayAction {
  None,
  HideWindow,
  ShowAndActivateWindow,
  OpenMenu,
};

// iconId as the callback carries it; mouse as translated from the callback.
TrayAction DecideTrayAction(std::uintptr_t iconId, TrayMouse mouse, bool windowVisible);

}  // namespace velmor::ui
