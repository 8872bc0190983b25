#include "ui/win32/wendel_dlg.h"

#include "resources/resource.h"
#include "server/win32/win32_server_loop.h"
#include "ui/tray_logic.h"
#include "ui/win32/history_list_view.h"
#include "ui/win32/settings_dialog.h"
#include "ui/win32/tray_icon.h"
#include "ui/win32/window_dpi.h"

namespace velmor::ui {

CWendelDlg::CWendelDlg(HINSTANCE resources, const app::SettingsStore& settings, server::Server& server,
                       server::Win32ServerLoop& loop, app::ConnectionHistory& history, Prompts& prompts,
                       SettingsDialogEnvironment settingsEnvironment)
    : resources_(resources),
      settings_(settings),
      server_(server),
      loop_(loop),
      history_(history),
      prompts_(prompts),
      settingsEnvironment_(std::move(settingsEnvironment)),
      icon_(LoadIconW(resources, MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

// The history outlives the list view, and the server may still add rows
// while it goes.
CWendelDlg::~CWendelDlg() {
  history_.SetSink(nullptr);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
  if (trayIcon_ != nullptr) DestroyIcon(trayIcon_);
}

INT_PTR CWendelDlg::DoModal(HWND owner) { return RunModal(resources_, IDD_MAIN_WINDOW, owner); }

INT_PTR CWendelDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Socket notifications and the inactivity timer come through this window,
  // also while the settings dialog or the tray menu runs its own loop.
  if (loop_.HandleMessage(message, wParam, lParam)) return TRUE;
  // A registered message: not a constant that a case could name.
  if (message == TaskbarCreatedMessage() && message != 0) {
    OnTaskbarCreated();
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_PAINT:
      if (!IsIconic(Handle())) return FALSE;
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    case kDpiChangedMessage:
      // The dialog layer lays the controls out after this.
      OnDpiChanged(LOWORD(wParam));
      return FALSE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    case kTrayCallbackMessage:
      OnTrayNotify(wParam, lParam);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_SETTINGS_BUTTON:
        case ID_TRAY_SETTINGS:
          OnSettings();
          return TRUE;
        case ID_TRAY_EXIT:
          OnExit();
          return TRUE;
        case IDOK:
          OnClose();
          return TRUE;
        case IDCANCEL:
          // No handler of its own: Esc ends the run, and with it the program.
          End(IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

BOOL CWendelDlg::OnInitDialog() {
  historyList_ = std::make_unique<HistoryListView>(GetDlgItem(Handle(), IDC_HISTORY_LIST));
  loop_.Serve(server_, Handle());

  SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  LoadCaptionIcon(WindowDpi(Handle()));
  ReplaceTrayIcon();
  // As the program was started: normally shown, minimised from a shortcut
  // that says so.
  ShowWindow(Handle(), SW_SHOWDEFAULT);
  // Nothing is reported when the shell refuses the icon; the window works
  // as before, and a second start shows it.
  AddNotificationIcon(Handle(), TrayIcon());
  AllowTaskbarCreated(Handle());
  ReloadSettings();
  InitHistoryColumns();
  StartListener();
  return TRUE;
}

void CWendelDlg::OnPaint() {
  PAINTSTRUCT paint{};
  const HDC dc = BeginPaint(Handle(), &paint);
  SendMessageW(Handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client{};
  GetClientRect(Handle(), &client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, icon_);
  EndPaint(Handle(), &paint);
}

void CWendelDlg::OnSettings() {
  // The tray menu stays reachable while the dialog is open; a second 設定
  // brings the open dialog forward instead of stacking another on it.
  if (openSettingsDialog_ != nullptr) {
    SetForegroundWindow(openSettingsDialog_->Handle());
    return;
  }
  {
    CSettingsDialog dialog(resources_, settings_, prompts_, settingsEnvironment_);
    openSettingsDialog_ = &dialog;
    dialog.DoModal(Handle());
    openSettingsDialog_ = nullptr;
  }
  if (exitRequested_) {
    EndRun();
    return;
  }
  // Whatever closed the dialog: the listener is reopened on the port now in
  // the profile. Sessions already connected stay as they are.
  ReloadSettings();
  StartListener();
}

void CWendelDlg::OnClose() { ShowWindow(Handle(), SW_HIDE); }

void CWendelDlg::OnExit() {
  // The settings dialog would outlive the window and its icon, and an OK in
  // it would still save and restart the listener: it closes as キャンセル
  // closes it, and OnSettings ends the run when its loop has returned.
  if (openSettingsDialog_ != nullptr) {
    exitRequested_ = true;
    openSettingsDialog_->Cancel();
    return;
  }
  EndRun();
}

void CWendelDlg::EndRun() {
  DeleteNotificationIcon(Handle());
  End(IDOK);
}

void CWendelDlg::OnTaskbarCreated() {
  // Explorer restarted and took every icon with it; without ours a hidden
  // window could not be reached again. Not once the run is ending.
  if (exitRequested_) return;
  // The shell may come back at another DPI.
  const HICON previous = ReplaceTrayIcon();
  AddNotificationIcon(Handle(), TrayIcon());
  if (previous != nullptr) DestroyIcon(previous);
}

void CWendelDlg::OnDpiChanged(UINT dpi) {
  // The program declares per-monitor awareness: nothing stretches its
  // pixels when the window reaches a monitor of another scale, or the user
  // changes the scale. What it sized itself is sized again; the controls'
  // places and the template's font are the dialog layer's.
  if (historyList_ != nullptr) historyList_->OnDpiChanged(dpi);
  LoadCaptionIcon(dpi);
  // The scale of the taskbar's monitor may have changed with it.
  const HICON previous = ReplaceTrayIcon();
  if (!exitRequested_) ModifyNotificationIcon(Handle(), TrayIcon());
  // The shell keeps a copy of the image it was given.
  if (previous != nullptr) DestroyIcon(previous);
}

void CWendelDlg::LoadCaptionIcon(UINT dpi) {
  const HICON previous = smallIcon_;
  smallIcon_ = LoadSmallProgramIcon(resources_, dpi);
  SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon()));
  // The window no longer draws the one before.
  if (previous != nullptr) DestroyIcon(previous);
}

HICON CWendelDlg::ReplaceTrayIcon() {
  const HICON previous = trayIcon_;
  trayIcon_ = LoadSmallProgramIcon(resources_, NotificationAreaDpi());
  return previous;
}

void CWendelDlg::OnDestroy() { DeleteNotificationIcon(Handle()); }

void CWendelDlg::OnTrayNotify(WPARAM iconId, LPARAM mouseMessage) {
  switch (DecideTrayAction(iconId, TrayMouseOf(mouseMessage), IsWindowVisible(Handle()) != FALSE)) {
    case TrayAction::HideWindow:
      ShowWindow(Handle(), SW_HIDE);
      break;
    case TrayAction::ShowAndActivateWindow:
      ShowWindow(Handle(), SW_SHOWNORMAL);
      SetForegroundWindow(Handle());
      break;
    case TrayAction::OpenMenu:
      ShowContextMenu(Handle(), resources_);
      break;
    case TrayAction::None:
      break;
  }
}

void CWendelDlg::ReloadSettings() { server_.ReloadSettings(settings_); }

void CWendelDlg::StartListener() { server_.StartListener(); }

void CWendelDlg::InitHistoryColumns() {
  historyList_->InitHistoryColumns();
  // Rows added before the list existed are shown too.
  history_.SetSink(historyList_.get());
}

}  // namespace velmor::ui
