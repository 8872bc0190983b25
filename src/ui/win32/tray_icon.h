// The notification-area icon of the main window and its menu.
#pragma once

#include <windows.h>

#include "ui/tray_logic.h"

namespace velmor::ui {

// The message through which the shell reports mouse activity on the icon:
// the application message base plus the icon's id.
inline constexpr UINT kTrayCallbackMessage = WM_APP + kTrayIconId;

// The mouse message that the callback carries in its lParam, as the tray
// logic takes it.
TrayMouse TrayMouseOf(LPARAM mouseMessage);

// The program icon's small image at the small-icon size for dpi, for the
// notification area and the window's caption; the caller destroys it. The
// icon's own 16 x 16 (or larger) image is drawn for the size, which stays
// sharp where a 32 x 32 image shrunk by the shell does not.
HICON LoadSmallProgramIcon(HINSTANCE resources, UINT dpi);

// The DPI that the shell draws the notification area at: that of the
// taskbar's monitor, which need not be the main window's.
UINT NotificationAreaDpi();

// The message that the shell broadcasts to every top-level window when the
// notification area is created anew (Explorer restarted): its icons are
// gone then and must be added again.
UINT TaskbarCreatedMessage();
// Lets that broadcast through to window also when the program runs elevated
// ("highestAvailable") and the shell does not.
void AllowTaskbarCreated(HWND window);

// Adds the icon (kTrayIconId, kTrayCallbackMessage, the tip text) for window; false
// when the shell refuses it.
bool AddNotificationIcon(HWND window, HICON icon);
// Gives the icon that the shell shows another image (after a DPI change).
bool ModifyNotificationIcon(HWND window, HICON icon);
// Removes it; removing an icon that is not there is harmless.
void DeleteNotificationIcon(HWND window);
// Opens the first popup of the tray menu at the cursor; the chosen command
// goes to window as WM_COMMAND.
void ShowContextMenu(HWND window, HINSTANCE resources);

}  // namespace velmor::ui
