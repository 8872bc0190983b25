#include "ui/win32/tray_icon.h"

#include <shellapi.h>

#include <cwchar>

#include "platform/win32/wide.h"
#include "resources/resource.h"
#include "ui/program_title.h"
#include "ui/tray_logic.h"
#include "ui/win32/window_dpi.h"

namespace velmor::ui {

TrayMouse TrayMouseOf(LPARAM mouseMessage) {
  switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
      return TrayMouse::LeftDoubleClick;
    case WM_RBUTTONDOWN:
      return TrayMouse::RightButtonDown;
    default:
      return TrayMouse::Other;
  }
}

namespace {

// The same record adds and removes the icon.
NOTIFYICONDATAW IconRecord(HWND window, HICON icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon;
  wcsncpy_s(data.szTip, platform::Wide(kProgramTitle), _TRUNCATE);
  return data;
}

class LoadedMenu {
 public:
  LoadedMenu(HINSTANCE resources, int id) : menu_(LoadMenuW(resources, MAKEINTRESOURCEW(id))) {}
  ~LoadedMenu() {
    if (menu_ != nullptr) DestroyMenu(menu_);
  }
  LoadedMenu(const LoadedMenu&) = delete;
  LoadedMenu& operator=(const LoadedMenu&) = delete;
  HMENU Get() const { return menu_; }

 private:
  HMENU menu_;
};

}  // namespace

HICON LoadSmallProgramIcon(HINSTANCE resources, UINT dpi) {
  const int size = SmallIconSize(dpi);
  return static_cast<HICON>(
      LoadImageW(resources, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

UINT NotificationAreaDpi() {
  // With no taskbar to ask, the system DPI: the primary monitor's at log-on.
  return WindowDpi(FindWindowW(L"Shell_TrayWnd", nullptr));
}

UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

void AllowTaskbarCreated(HWND window) {
  ChangeWindowMessageFilterEx(window, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
}

bool AddNotificationIcon(HWND window, HICON icon) {
  NOTIFYICONDATAW data = IconRecord(window, icon);
  return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

bool ModifyNotificationIcon(HWND window, HICON icon) {
  NOTIFYICONDATAW data = IconRecord(window, icon);
  data.uFlags = NIF_ICON;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void DeleteNotificationIcon(HWND window) {
  NOTIFYICONDATAW data = IconRecord(window, nullptr);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void ShowContextMenu(HWND window, HINSTANCE resources) {
  POINT point{};
  GetCursorPos(&point);
  // Take delivery of what the window system has already reported before the
  // menu takes the foreground. Under wine, X reports a focus change after the
  // fact: the focus loss from hiding this window a moment ago, handled inside
  // the menu's own loop, would close the menu before the user could choose.
  // Nothing is taken out of the queue.
  MSG pending;
  PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE);
  // The window must be foreground before TrackPopupMenu, or the menu does
  // not close when the user clicks elsewhere; this holds while it is hidden too.
  SetForegroundWindow(window);
  const LoadedMenu menu(resources, IDR_TRAY_MENU);
  if (menu.Get() == nullptr) return;
  TrackPopupMenu(GetSubMenu(menu.Get(), 0), TPM_RIGHTBUTTON, point.x, point.y, 0, window, nullptr);
  // Without a message after the menu, the next right-click on the icon may
  // show the menu only for an instant.
  PostMessageW(window, WM_NULL, 0, 0);
}

}  // namespace velmor::ui
