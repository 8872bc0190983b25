// The main window from its real template, run modally on a GUI thread as the
// program runs it, with an idle server on a free port from a profile in a
// temporary folder: the common start of the main window's tests.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "app/settings_store.h"
#include "gui_test_support.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "server/server.h"
#include "server/win32/win32_server_loop.h"
#include "support/temp_folder.h"
#include "ui/win32/wendel_dlg.h"

namespace velmor::ui::gui_test {

class MainWindowRun : public ::testing::Test {
 protected:
  static constexpr UINT kTrayMessage = 0x8064;

  MainWindowRun() : store_(folder_.Text(u"Velmor.INI")), port_(FreePort()) {
    platform::WriteProfileEntry(store_.ProfilePath(), u"Network", u"PortNO", platform::ToU16(port_));
  }

  // Opens the window and waits until its dialog loop runs.
  void Start() {
    SettingsDialogEnvironment environment;
    environment.autoStart = {[] { return false; }, [](const std::u16string&) {}, [] {}};
    environment.lookUpHostAddress = [] { return std::u16string(u"192.0.2.7"); };
    environment.appDataFolder = [] { return std::optional<std::u16string>(); };
    thread_.emplace([this, environment] {
      const IdleWatcher watcher(idle_);
      server::ServerServices services;
      services.scanCatalog = [](catalog::CatalogSession&, const std::u16string&) {
        return catalog::ScanOutcome::Finished;
      };
      services.exportBinder = [](const exporting::ExportRequest&, std::int32_t) { return std::u16string(); };
      app::ConnectionHistory history;
      server::Win32ServerLoop loop(
          [&history](const std::u16string& peer, const std::u16string& text) { history.AddHistoryEntry(peer, text); });
      server::Server server(loop, history, services);
      CWendelDlg window(GetModuleHandleW(nullptr), store_, server, loop, history, prompts_, environment);
      return window.DoModal(watcher.Window());
    });
    // The dialog's loop shows the window once more when its queue first runs
    // empty; it tells its owner when it waits for messages.
    ASSERT_TRUE(WaitUntil([&] { return idle_.load(); }));
    window_ = WaitForThreadWindow(thread_->Id(), L"#32770", L"Sorelポータブルマネージャ");
    ASSERT_NE(window_, nullptr);
    list_ = GetDlgItem(window_, 1031);
  }

  bool Visible() const { return IsWindowVisible(window_) != FALSE; }
  void Tray(WPARAM id, LPARAM mouseMessage) { SendMessageW(window_, kTrayMessage, id, mouseMessage); }
  bool WaitVisible(bool visible) const {
    return WaitUntil([&] { return Visible() == visible; });
  }
  // By the 設定 button (1030) or the tray menu's 設定 (32777). Posted: the
  // settings dialog runs its own loop inside the handler.
  HWND OpenSettings(UINT command = 1030) {
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
    return WaitForThreadWindow(thread_->Id(), L"#32770", L"設定");
  }

  velmor::test::TempFolder folder_;
  app::SettingsStore store_;
  std::uint16_t port_;
  RecordingPrompts prompts_;
  std::atomic<bool> idle_{false};
  std::optional<GuiThread> thread_;
  HWND window_ = nullptr;
  HWND list_ = nullptr;
};

}  // namespace velmor::ui::gui_test
