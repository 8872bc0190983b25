// The process: start-up steps in their order, the one running copy per
// log-on session, the profile path, and the modal run of the main window
// with the server that it shows.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>

#include "app/program_folder.h"
#include "app/settings_store.h"
#include "server/server_services.h"
#include "ui/settings_dialog_logic.h"
#include "ui/win32/prompts.h"

namespace velmor::programs {

// The socket layer's start and stop; the system's own unless a test says otherwise.
struct SocketLayer {
  int(WSAAPI* startup)(WORD version, LPWSADATA data) = ::WSAStartup;
  int(WSAAPI* cleanup)() = ::WSACleanup;
};

class CWendelApp {
 public:
  // With programData, start-up checks that the program can write its DATA
  // and PDF there, and says so once when it cannot.
  CWendelApp(HINSTANCE instance, server::ServerServices services, ui::Prompts& prompts,
             ui::SettingsDialogEnvironment settingsEnvironment, SocketLayer sockets = {},
             std::optional<app::Places> programData = std::nullopt);
  CWendelApp(const CWendelApp&) = delete;
  CWendelApp& operator=(const CWendelApp&) = delete;

  // Runs the start-up steps and, when this is the only copy, the main window
  // until its run ends. False in every case: there is no message loop after it.
  bool InitInstance();
  // The process's exit code.
  int ExitInstance();

  // "Velmor.INI" as app::FindStartupProfile found it at start-up: in the
  // folder that was current then, or beside the program when that folder
  // held none; empty before.
  const std::u16string& ProfilePath() const { return profilePath_; }

 private:
  // The steps of InitInstance, in their order.
  static void RegisterControlClasses();
  static void RegisterForRestart();
  bool StartSocketLayer();
  void SaySocketLayerFailed();
  // False when another copy runs; that copy's window is shown instead.
  bool ClaimTheOnlyCopy();
  void FindProfile();
  void CheckProgramDataWritable();
  void RunMainWindow(const app::SettingsStore& settings);

  HINSTANCE instance_;
  server::ServerServices services_;
  ui::Prompts& prompts_;
  ui::SettingsDialogEnvironment settingsEnvironment_;
  SocketLayer sockets_;
  std::optional<app::Places> programData_;
  bool socketsStarted_ = false;
  std::u16string profilePath_;
};

}  // namespace velmor::programs
