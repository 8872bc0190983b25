#include "programs/VelmorManager/wendel_app.h"

#include <commctrl.h>

#include "app/connection_history.h"
#include "app/profile_location.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"
#include "programs/VelmorManager/program_data_access.h"
#include "resources/resource.h"
#include "server/server.h"
#include "server/win32/win32_server_loop.h"
#include "ui/program_title.h"
#include "ui/win32/wendel_dlg.h"

namespace velmor::programs {
namespace {

constexpr WORD kSocketVersion = MAKEWORD(1, 1);

std::u16string LoadResourceString(HINSTANCE instance, UINT id) {
  const wchar_t* text = nullptr;
  // With a zero buffer size the call hands out a pointer into the resource itself.
  const int length = LoadStringW(instance, id, reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 ? std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length))
                    : std::u16string();
}

}  // namespace

CWendelApp::CWendelApp(HINSTANCE instance, server::ServerServices services, ui::Prompts& prompts,
                       ui::SettingsDialogEnvironment settingsEnvironment, SocketLayer sockets,
                       std::optional<app::Places> programData)
    : instance_(instance),
      services_(std::move(services)),
      prompts_(prompts),
      settingsEnvironment_(std::move(settingsEnvironment)),
      sockets_(sockets),
      programData_(std::move(programData)) {}

bool CWendelApp::InitInstance() {
  RegisterControlClasses();
  RegisterForRestart();
  if (!StartSocketLayer()) {
    SaySocketLayerFailed();
    return false;
  }
  if (!ClaimTheOnlyCopy()) return false;
  FindProfile();
  const app::SettingsStore settings(profilePath_);
  CheckProgramDataWritable();
  RunMainWindow(settings);
  return false;
}

// The history list is a list view.
void CWendelApp::RegisterControlClasses() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
}

// Restart only: after an update or a crash the program comes back; there
// is nothing of a document to recover.
void CWendelApp::RegisterForRestart() { RegisterApplicationRestart(nullptr, 0); }

bool CWendelApp::StartSocketLayer() {
  WSADATA data{};
  if (sockets_.startup(kSocketVersion, &data) != 0) return false;
  if (data.wVersion != kSocketVersion) {
    sockets_.cleanup();
    return false;
  }
  socketsStarted_ = true;
  return true;
}

void CWendelApp::SaySocketLayerFailed() {
  prompts_.ShowExclamation(nullptr, LoadResourceString(instance_, IDS_SOCKETS_INIT_FAILED),
                           platform::ExecutableBaseName());
}

// One copy per log-on session. The mutex is never released or closed: it
// goes with the process.
bool CWendelApp::ClaimTheOnlyCopy() {
  CreateMutexW(nullptr, TRUE, platform::Wide(platform::ExecutableBaseName()));
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
  // The running copy may sit hidden in the tray; show it where it was.
  if (const HWND running = FindWindowW(nullptr, platform::Wide(ui::kProgramTitle))) {
    ShowWindow(running, SW_SHOW);
    SetForegroundWindow(running);
  }
  return false;
}

// At any length: the profile functions take long paths where the system
// allows them (the manifest opts in).
void CWendelApp::FindProfile() { profilePath_ = app::FindStartupProfile(); }

// The program runs with its user's own rights: unpacked by hand under
// Program Files it cannot write its catalog files and exports, and every
// catalog request and download would fail without a word. Said once, before
// the window, which then runs as always (a client can still check its
// connection and password).
void CWendelApp::CheckProgramDataWritable() {
  if (!programData_ || CanWriteProgramData(*programData_)) return;
  std::u16string text = LoadResourceString(instance_, IDS_PROGRAM_FOLDER_NOT_WRITABLE);
  // As Explorer names a folder: without the final separator, but for a drive's root.
  std::u16string folder = programData_->programFolder;
  if (folder.size() > 1 && folder.back() == u'\\' && folder[folder.size() - 2] != u':') folder.pop_back();
  if (const std::size_t at = text.find(u"%1"); at != std::u16string::npos) text.replace(at, 2, folder);
  prompts_.ShowExclamation(nullptr, text, platform::ExecutableBaseName());
}

// The server lives as long as the window's run: the listener closes with it.
void CWendelApp::RunMainWindow(const app::SettingsStore& settings) {
  app::ConnectionHistory history;
  // What the client is not told (a catalog file that cannot be written)
  // shows in the history.
  server::Win32ServerLoop loop(
      [&history](const std::u16string& peer, const std::u16string& text) { history.AddHistoryEntry(peer, text); });
  server::Server server(loop, history, services_);
  ui::CWendelDlg mainWindow(instance_, settings, server, loop, history, prompts_, settingsEnvironment_);
  mainWindow.DoModal();
}

int CWendelApp::ExitInstance() {
  profilePath_.clear();
  if (socketsStarted_) {
    sockets_.cleanup();
    socketsStarted_ = false;
  }
  return 0;
}

}  // namespace velmor::programs
