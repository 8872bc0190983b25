// The desktop program's tests: real windows from the real templates, so an X
// server must be there (tests/ui/run-with-display.sh provides one).
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "support/test_client.h"

int main(int argc, char** argv) {
  // As the program does at start-up: the history list is a list view.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  velmor::test::StartSocketLayer();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
