// What a session needs of the server around it, and nothing more: the
// history, the services, the inactivity timer, error reports, the clock, and
// a way to go on with its work later on the loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/export_binder.h"
#include "server/outgoing_queue.h"
#include "server/server_services.h"

namespace velmor {
class ConnectionHistory;
}

namespace velmor::server {

class CVelmorSocket;

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  virtual SteadyTime Now() const = 0;
  virtual ConnectionHistory& History() = 0;
  virtual const ServerServices& Services() const = 0;
  // The main window's link folders, in their state now.
  virtual const std::vector<std::u16string>& LinkFolders() const = 0;
  // An error that the client is not told about.
  virtual void ReportError(const std::u16string& peer, const std::u16string& text) = 0;

  // The session ends: the inactivity timer no longer follows it.
  virtual void ForgetTimedSession(CVelmorSocket& session) = 0;
  // The session has finished a command that took longer than its receive
  // (a catalog scan, an export) and takes the next one now.
  virtual void OnCommandDone(CVelmorSocket& session) = 0;

  // Calls session.ContinueWork() from the loop, after what is waiting there.
  virtual void ContinueLater(CVelmorSocket& session) = 0;
  // Runs the export on the export worker; session.OnExportDone gets the
  // result on the loop thread, if the session is still there.
  virtual void StartExport(CVelmorSocket& session, exporting::ExportRequest request, std::int32_t binderId) = 0;
  // A transfer is about to open the file of an export's working folder: the
  // folder keeps its files for as long as the returned hold is kept.
  virtual std::shared_ptr<void> HoldWorkFolder(const std::u16string& workFolder) = 0;
};

}  // namespace velmor::server
