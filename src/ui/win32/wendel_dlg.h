// The main window (template 102): the connection history, the tray icon and
// the server it keeps running. Closing it only hides it; the run ends with
// 終了 from the tray menu or with Esc.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "server/server.h"
#include "ui/settings_dialog_logic.h"
#include "ui/win32/dialog_window.h"
#include "ui/win32/prompts.h"

namespace velmor::server {
class Win32ServerLoop;
}

namespace velmor::ui {

class CSettingsDialog;
class HistoryListView;

class CWendelDlg final : public DialogWindow {
 public:
  // The window serves server through loop, which the server is made on, and
  // shows history, which the server writes to; all three are its owner's and
  // outlive it. The socket layer must be started before the dialog runs.
  CWendelDlg(HINSTANCE resources, const app::SettingsStore& settings, server::Server& server,
             server::Win32ServerLoop& loop, app::ConnectionHistory& history, Prompts& prompts,
             SettingsDialogEnvironment settingsEnvironment);
  ~CWendelDlg() override;

  // The modal run: IDOK after 終了, IDCANCEL after Esc. The program's main
  // window has no owner; an owner receives WM_ENTERIDLE whenever the run
  // waits for messages.
  INT_PTR DoModal(HWND owner = nullptr);

 private:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  BOOL OnInitDialog();
  void OnPaint();
  HICON OnQueryDragIcon() const { return icon_; }
  void OnSettings();
  void OnClose();
  void OnExit();
  void OnDestroy();
  void OnTrayNotify(WPARAM iconId, LPARAM mouseMessage);
  void OnTaskbarCreated();
  void OnDpiChanged(UINT dpi);
  void EndRun();
  // The small images for the caption (at the window's DPI) and the tray (at
  // the notification area's); the large icon if they cannot be had.
  HICON SmallIcon() const { return smallIcon_ != nullptr ? smallIcon_ : icon_; }
  HICON TrayIcon() const { return trayIcon_ != nullptr ? trayIcon_ : icon_; }
  void LoadCaptionIcon(UINT dpi);
  // Loads the tray's image for the notification area's DPI now and gives
  // the one before, for the caller to destroy once the shell has the new one.
  HICON ReplaceTrayIcon();

  void ReloadSettings();
  void StartListener();
  void InitHistoryColumns();

  HINSTANCE resources_;
  const app::SettingsStore& settings_;
  server::Server& server_;
  server::Win32ServerLoop& loop_;
  app::ConnectionHistory& history_;
  Prompts& prompts_;
  SettingsDialogEnvironment settingsEnvironment_;
  HICON icon_;
  HICON smallIcon_ = nullptr;  // ours to destroy
  HICON trayIcon_ = nullptr;   // ours to destroy

  std::unique_ptr<HistoryListView> historyList_;
  CSettingsDialog* openSettingsDialog_ = nullptr;
  // 終了 came while the settings dialog was open: the run ends once the
  // dialog has closed.
  bool exitRequested_ = false;
};

}  // namespace velmor::ui
