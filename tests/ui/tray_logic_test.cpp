#include "ui/tray_logic.h"

#include <gtest/gtest.h>

namespace velmor::ui {
namespace {

TEST(DecideTrayAction, DoubleClickTogglesRightPressOpensTheMenuTheRestIsIgnored) {
  constexpr unsigned kMouseMove = 0x0200, kLeftDown = 0x0201, kLeftUp = 0x0202, kRightUp = 0x0205;
  struct Case {
    unsigned iconId, mouseMessage;
    bool visible;
    TrayAction action;
  } const cases[] = {
      {100, kLeftButtonDoubleClick, true, TrayAction::HideWindow},
      {100, kLeftButtonDoubleClick, false, TrayAction::ShowAndActivateWindow},
      {100, kRightButtonDown, true, TrayAction::OpenMenu},
      {100, kRightButtonDown, false, TrayAction::OpenMenu},
      {100, kLeftDown, true, TrayAction::None},
      {100, kLeftUp, false, TrayAction::None},
      {100, kRightUp, true, TrayAction::None},
      {100, kMouseMove, true, TrayAction::None},
      {101, kLeftButtonDoubleClick, true, TrayAction::None},
      {0, kRightButtonDown, false, TrayAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideTrayAction(c.iconId, c.mouseMessage, c.visible), c.action)
        << c.iconId << " " << std::hex << c.mouseMessage << " " << c.visible;
  }
  EXPECT_EQ(kTrayCallbackMessage, 0x8064u);
}

}  // namespace
}  // namespace velmor::ui
