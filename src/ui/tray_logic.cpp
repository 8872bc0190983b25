#include "ui/tray_logic.h"

namespace velmor::ui {

TrayAction DecideTrayAction(std::uintptr_t iconId, TrayMouse mouse, bool windowVisible) {
  if (iconId != kTrayIconId) return TrayAction::None;
  switch (mouse) {
    case TrayMouse::LeftDoubleClick:
      return windowVisible ? TrayAction::HideWindow : TrayAction::ShowAndActivateWindow;
    case TrayMouse::RightButtonDown:
      return TrayAction::OpenMenu;
    case TrayMouse::Other:
      // Single clicks, moves and button releases come too; they do nothing.
      return TrayAction::None;
  }
  return TrayAction::None;
}

}  // namespace velmor::ui
