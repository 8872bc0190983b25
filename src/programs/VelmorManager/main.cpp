// VelmorManager.exe: the desktop program. The catalog scan and the binder
// export are the real ones here; everything else is CWendelApp's.
#include <winsock2.h>
#include <windows.h>

#include "platform/dynamic_library.h"
#include "programs/VelmorManager/wendel_app.h"
#include "server/server_services.h"
#include "ui/win32/prompts.h"
#include "ui/win32/settings_environment.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace velmor;
  // Before anything loads a library: none may come from the working folder
  // or PATH.
  platform::RestrictLibrarySearch();
  ui::SystemPrompts prompts;
  const app::Places places = app::ProgramPlaces();
  programs::CWendelApp app(instance, server::ProgramServices(places), prompts, ui::SystemSettingsEnvironment(), {},
                           places);
  app.InitInstance();
  return app.ExitInstance();
}
