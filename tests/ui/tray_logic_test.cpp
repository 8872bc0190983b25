/*
 * Checks, without a window or a real tray icon, how a mouse event on the tray icon becomes an
 * action. The decision depends just on the arguments passed, so a table covers it.
 */
#include "ui/tray_logic.h"

#include <gtest/gtest.h>

namespace velmor::ui {
namespace {

// Icon 100 is the one answered; 101 and 0 give None even for events that otherwise act. Visibility
// matters for the double click, not for the menu.
TEST(DecideTrayAction, DoubleClickTogglesRightPressOpensTheMenuTheRestIsIgnored) {
  struct Case {
    unsigned iconId;
    TrayMouse mouse;
    bool visible;
    TrayAction action;
  } const cases[] = {
      {100, TrayMouse::LeftDoubleClick, true, TrayAction::HideWindow},
      {100, TrayMouse::LeftDoubleClick, false, TrayAction::ShowAndActivateWindow},
      {100, TrayMouse::RightButtonDown, true, TrayAction::OpenMenu},
      {100, TrayMouse::RightButtonDown, false, TrayAction::OpenMenu},
      {100, TrayMouse::Other, true, TrayAction::None},
      {100, TrayMouse::Other, false, TrayAction::None},
      {101, TrayMouse::LeftDoubleClick, true, TrayAction::None},
      {0, TrayMouse::RightButtonDown, false, TrayAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideTrayAction(c.iconId, c.mouse, c.visible), c.action)
        << c.iconId << " " << static_cast<int>(c.mouse) << " " << c.visible;
  }
}

}  // namespace
}  // namespace velmor::ui
