// The notification-area icon's callback, free of any window: which mouse
// messages for which icon do something, and what.
#pragma once

#include <cstdint>

namespace velmor::ui {

// The icon's id, and the message through which the shell reports mouse
// activity on it (the application message base 0x8000 plus the id).
inline constexpr unsigned kTrayIconId = 100;
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + kTrayIconId;
inline constexpr char16_t kTrayTip[] = u"Sorelポータブルマネージャ";

// The mouse messages that the callback carries in its lParam.
inline constexpr unsigned kLeftButtonDoubleClick = 0x0203;  // WM_LBUTTONDBLCLK
inline constexpr unsigned kRightButtonDown = 0x0204;        // WM_RBUTTONDOWN

enum class TrayAction {
  None,
  HideWindow,
  ShowAndActivateWindow,
  OpenMenu,
};

// iconId and mouseMessage as the callback's wParam and lParam carry them.
TrayAction DecideTrayAction(std::uintptr_t iconId, std::uintptr_t mouseMessage, bool windowVisible);

}  // namespace velmor::ui
