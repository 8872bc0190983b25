#include "ui/tray_logic.h"

namespace velmor::ui {

TrayAction DecideTrayAction(std::uintptr_t iconId, std::uintptr_t mouseMessage, bool windowVisible) {
  if (iconId != kTrayIconId) return TrayAction::None;
  switch (mouseMessage) {
    case kLeftButtonDoubleClick:
      return windowVisible ? TrayAction::HideWindow : TrayAction::ShowAndActivateWindow;
    case kRightButtonDown:
      return TrayAction::OpenMenu;
    default:
      // Single clicks, moves and button releases come too; they do nothing.
      return TrayAction::None;
  }
}

}  // namespace velmor::ui
