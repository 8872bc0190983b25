// What a session asks of the server around it, and nothing more: rows of the
// history, the beginning of a catalog scan and of an export, the inactivity
// timer, error reports, the clock, and a way to go on with its work later on
// the loop thread. The session never holds the history or the export itself:
// the server decides where a row goes and when an export runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "server/server_services.h"
#include "server/steady_time.h"

namespace velmor::server {

class CVelmorSocket;

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  virtual SteadyTime Now() const = 0;
  // The main window's link folders, in their state now.
  virtual const std::vector<std::u16string>& LinkFolders() const = 0;

  // A row of the connection history: the client's address and what happened.
  virtual void AddHistoryRow(const std::u16string& peer, const std::u16string& text) = 0;
  // The row of a binder transfer: "バインダ送信：" followed by the detail.
  virtual void AddBinderRow(const std::u16string& peer, const std::u16string& detail) = 0;
  // An error that the client is not told about.
  virtual void ReportError(const std::u16string& peer, const std::u16string& text) = 0;

  // The first step of the scan that answers a catalog request; the session
  // runs the steps and takes the replies that they make.
  virtual CatalogScanStep BeginCatalogScan(catalog::CatalogSession& session, const std::u16string& catalogFileName) = 0;
  // Runs the export on the export worker; session.OnExportDone gets the
  // result, with its file already open, on the loop thread, if the session
  // is still there.
  virtual void StartExport(CVelmorSocket& session, exporting::ExportRequest request, std::int32_t binderId) = 0;

  // The session ends: the inactivity timer no longer follows it.
  virtual void ForgetTimedSession(CVelmorSocket& session) = 0;
  // The session has finished a command that took longer than its receive
  // (a catalog scan, an export) and takes the next one now.
  virtual void OnCommandDone(CVelmorSocket& session) = 0;
  // Calls session.ContinueWork() from the loop, after what is waiting there.
  virtual void ContinueLater(CVelmorSocket& session) = 0;
};

}  // namespace velmor::server
