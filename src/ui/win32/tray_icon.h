// The notification-area icon of the main window and its menu.
#pragma once

#include <windows.h>

namespace velmor::ui {

// Adds the icon (id 100, callback 0x8064, the tip text) for window; false
// when the shell refuses it.
bool AddNotificationIcon(HWND window, HICON icon);
// Removes it; removing an icon that is not there is harmless.
void DeleteNotificationIcon(HWND window);
// Opens the first popup of the tray menu at the cursor; the chosen command
// goes to window as WM_COMMAND.
void ShowContextMenu(HWND window, HINSTANCE resources);

}  // namespace velmor::ui
