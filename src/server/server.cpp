#include "server/server.h"

#include <exception>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "platform/descriptor_limit.h"
#include "server/connection_driver.h"
#include "server/room_for_newcomers.h"
#include "server/velmor_socket.h"

namespace velmor::server {

Server::Server(ServerEnvironment& environment, app::ConnectionHistory& history, ServerServices services)
    : environment_(environment),
      history_(history),
      services_(std::move(services)),
      connectionLimits_(BoundsForDescriptors(platform::DescriptorLimit())) {
  WebFront::Hooks hooks;
  hooks.postToLoop = [this](std::function<void()> fn) { environment_.PostToLoop(std::move(fn)); };
  hooks.submitExport = [this](std::function<std::function<void()>()> job) { return SubmitWebExport(std::move(job)); };
  hooks.reportError = [this](const std::u16string& peer, const std::u16string& text) { ReportError(peer, text); };
  hooks.now = [this] { return environment_.Now(); };
  web_ = std::make_unique<WebFront>(services_, std::move(hooks));
}

Server::~Server() {
  // An export that runs is finished first, so that its files are whole;
  // what it would hand back is dropped with the server.
  exportWorker_.reset();
  self_.reset();
  if (timerRunning_) environment_.StopTimer();
  environment_.CloseListener();
  // Browsers' connections hold themselves while they are open: they go with
  // the sessions' (each drops out of connections_ as it goes, so the holds
  // are gathered first).
  std::vector<std::shared_ptr<void>> browserHolds;
  for (ConnectionDriver* connection : *connections_) {
    if (std::shared_ptr<void> hold = connection->TakeBrowserHold()) browserHolds.push_back(std::move(hold));
  }
  sessions_.clear();
  browserHolds.clear();
}

void Server::ReloadSettings(const app::SettingsStore& settings) {
  linkFolders_.clear();
  for (const char16_t* key : app::kLinkFolderKeys) {
    std::u16string folder = settings.ReadProfileText(app::kSectionLinkFolder, key);
    if (!folder.empty()) linkFolders_.push_back(std::move(folder));
  }
  password_ = settings.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass);
  port_ = settings.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo);
  webFrontOn_ = app::WebFrontOn(settings);
  web_->SetLinkFolders(linkFolders_);
}

void Server::HandOverToWeb(CVelmorSocket& session) { Release(session); }

ExportWorker& Server::EnsureExportWorker() {
  if (!exportWorker_) {
    exportWorker_ =
        std::make_unique<ExportWorker>([this](std::function<void()> fn) { environment_.PostToLoop(std::move(fn)); });
  }
  return *exportWorker_;
}

bool Server::SubmitWebExport(std::function<std::function<void()>()> job) {
  if (WaitingExportCount() >= kMaxWaitingExports) return false;
  ExportWorker& worker = EnsureExportWorker();
  ++*webExportsWaiting_;
  worker.Submit([job = std::move(job), waiting = webExportsWaiting_] {
    --*waiting;
    return job();
  });
  return true;
}

void Server::StartListener() {
  environment_.CloseListener();
  // A hand-edited port beyond the TCP range would wrap to another port on
  // Windows; it gets no listener instead.
  if (port_ <= 0xFFFF) environment_.OpenListener(static_cast<std::uint16_t>(port_));
}

std::optional<ConnectionLimits::Ticket> Server::AdmitConnection(const std::u16string& peer) {
  if (std::optional<ConnectionLimits::Ticket> ticket = connectionLimits_.Admit(peer)) return ticket;
  // An address at its own bound makes room only among its own connections:
  // one machine behind an office's address translator is then never locked
  // out by another's, and no address pushes out others' beyond its share.
  const bool ownOnly = connectionLimits_.AtPeerBound(peer);
  if (!MakeRoom(ownOnly ? &peer : nullptr)) return std::nullopt;
  return connectionLimits_.Admit(peer);
}

std::shared_ptr<void> Server::RegisterConnection(ConnectionDriver& connection) {
  connections_->insert(&connection);
  // The registration holds no object: its deleter takes the driver out.
  return std::shared_ptr<void>(
      nullptr, [connections = connections_, driver = &connection](void*) { connections->erase(driver); });
}

bool Server::MakeRoom(const std::u16string* onlyFrom) {
  std::vector<ConnectionDriver*> drivers;
  std::vector<RoomCandidate> candidates;
  for (ConnectionDriver* driver : *connections_) {
    if (onlyFrom != nullptr && driver->PeerAddress() != *onlyFrom) continue;
    if (const std::optional<RoomCandidate> candidate = driver->AsRoomCandidate()) {
      drivers.push_back(driver);
      candidates.push_back(*candidate);
    }
  }
  const SteadyTime now = environment_.Now();
  for (;;) {
    const std::optional<std::size_t> chosen = ChooseConnectionToLetGo(candidates, now);
    if (!chosen) return false;
    if (!drivers[*chosen]->PeerSpokeUnread()) {
      drivers[*chosen]->LetGoForNewcomer();
      return true;
    }
    // Its peer has answered and the loop, behind with other work, has not
    // read it yet: the time it looks silent is the server's, not the peer's.
    // It stays, as a connection whose command is under way does.
    candidates[*chosen].engaged = true;
    candidates[*chosen].waitingOnPeerSince.reset();
  }
}

CVelmorSocket* Server::OnListenerAccept(std::unique_ptr<SessionTransport> transport) {
  if (!transport) {
    // The accept failed: the history still shows the attempt, without an
    // address, and no session is left behind without a connection.
    history_.AddConnectionEntry(u"");
    return nullptr;
  }
  const std::uint64_t serial = nextSerial_++;
  auto session = std::make_unique<CVelmorSocket>(*this, std::move(transport), password_, serial);
  CVelmorSocket* raw = session.get();
  sessions_.emplace(serial, std::move(session));
  history_.AddConnectionEntry(raw->PeerAddress());
  return raw;
}

std::size_t Server::BusySessionCount() const {
  std::size_t busy = 0;
  for (const auto& entry : sessions_) busy += entry.second->Busy() ? 1 : 0;
  return busy;
}

std::size_t Server::WaitingExportCount() const {
  std::size_t waiting = 0;
  for (const auto& entry : pendingExports_) waiting += !*entry.second.begun && !*entry.second.abandoned ? 1 : 0;
  return waiting + *webExportsWaiting_;
}

void Server::OnListenerError() { environment_.CloseListener(); }

void Server::OnReceive(CVelmorSocket& session, int errorCode, std::optional<std::string_view> received) {
  RestartInactivityTimer(session);
  session.OnReceive(errorCode, received);
  ReleaseIfEnded(session);
}

void Server::OnClose(CVelmorSocket& session) {
  // An export not yet begun is not begun at all: nobody would take its file.
  if (const auto pending = pendingExports_.find(session.Serial()); pending != pendingExports_.end()) {
    *pending->second.abandoned = true;
  }
  session.OnClose();
  ReleaseIfEnded(session);
}

void Server::OnRepliesSent(CVelmorSocket& session) {
  session.OnRepliesSent();
  ReleaseIfEnded(session);
}

void Server::OnInactivityTimer() {
  environment_.StopTimer();
  timerRunning_ = false;
  CVelmorSocket* session = timedSession_;
  if (session != nullptr && session->Busy()) {
    // A session is not closed in the middle of a command: its catalog or
    // its export would be lost. It gets its time from the end of that work.
    timerDeferred_ = true;
    return;
  }
  timedSession_ = nullptr;
  if (session != nullptr && Find(session->Serial()) == session) Release(*session);
}

void Server::RestartInactivityTimer(CVelmorSocket& session) {
  if (timerRunning_) environment_.StopTimer();
  timerDeferred_ = false;
  timerRunning_ = environment_.StartTimer(inactivityTimeout_);
  if (timerRunning_) timedSession_ = &session;
}

void Server::ForgetTimedSession(CVelmorSocket& session) {
  if (timedSession_ != &session) return;
  if (timerRunning_) environment_.StopTimer();
  timerRunning_ = false;
  timerDeferred_ = false;
  timedSession_ = nullptr;
}

void Server::OnCommandDone(CVelmorSocket& session) {
  if (timerDeferred_ && timedSession_ == &session) RestartInactivityTimer(session);
}

void Server::AddHistoryRow(const std::u16string& peer, const std::u16string& text) {
  history_.AddHistoryEntry(peer, text);
}

void Server::AddBinderRow(const std::u16string& peer, const std::u16string& detail) {
  history_.AddBinderEntry(peer, detail);
}

void Server::ReportError(const std::u16string& peer, const std::u16string& text) {
  environment_.ReportError(peer, text);
}

CatalogScanStep Server::BeginCatalogScan(catalog::CatalogSession& session, const std::u16string& catalogFileName) {
  return services_.scanCatalog(session, catalogFileName);
}

CVelmorSocket* Server::Find(std::uint64_t serial) {
  const auto it = sessions_.find(serial);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void Server::RunOnSession(const std::weak_ptr<Server*>& self, std::uint64_t serial,
                          const std::function<void(CVelmorSocket&)>& fn) {
  const std::shared_ptr<Server*> server = self.lock();
  if (!server) return;
  CVelmorSocket* target = (*server)->Find(serial);
  if (target == nullptr) return;
  try {
    fn(*target);
  } catch (...) {
    // A fault in one session's work ends that session, never the loop.
    (*server)->ReportError(target->PeerAddress(), app::kErrorConnectionFault);
    target->CloseSession();
  }
  (*server)->ReleaseIfEnded(*target);
}

void Server::ContinueLater(CVelmorSocket& session) {
  environment_.PostToLoop([self = std::weak_ptr<Server*>(self_), serial = session.Serial()] {
    RunOnSession(self, serial, [](CVelmorSocket& target) { target.ContinueWork(); });
  });
}

void Server::StartExport(CVelmorSocket& session, exporting::ExportRequest request, std::int32_t binderId) {
  if (WaitingExportCount() >= kMaxWaitingExports) return RefuseExport(session);
  EnsureExportWorker();
  // With nothing before it, the export begins at once: it runs even if its
  // client leaves before the worker has picked it up.
  const bool workerFree = pendingExports_.empty();
  const PendingExport& pending = pendingExports_[session.Serial()] = PendingExport{};
  *pending.begun = workerFree;
  // The worker sees only copies: the request, the id, the export services
  // and the flags it shares with the loop.
  const std::uint64_t exportSerial = nextExportSerial_++;
  exportWorker_->Submit([run = services_.exportBinder, workingFiles = services_.workingFiles,
                         request = std::move(request), binderId, abandoned = pending.abandoned, begun = pending.begun,
                         self = std::weak_ptr<Server*>(self_), serial = session.Serial(),
                         exportSerial]() -> std::function<void()> {
    auto finished = std::make_shared<FinishedExport>();
    // One that waited is dropped when its client has gone meanwhile.
    if (begun->exchange(true) || !*abandoned) {
      try {
        exporting::ExportResult result = run(request, binderId);
        // The file is opened here, before the next export can replace it; a
        // client that has gone meanwhile takes nothing, so nothing is opened.
        *finished =
            *abandoned ? FinishedExport(std::move(result)) : OpenFinishedExport(std::move(result), workingFiles);
      } catch (...) {
        *finished = FinishedExport();  // a fault in the export fails that export alone
      }
      if (workingFiles) workingFiles->Exported(exportSerial, finished->result.workFolder);
    }
    return [self, serial, finished, exportSerial] {
      RunOnSession(self, serial, [&self, &finished, exportSerial](CVelmorSocket& target) {
        const std::shared_ptr<Server*> server = self.lock();
        (*server)->pendingExports_.erase(target.Serial());
        const bool taken = !target.ClientGone();
        const std::u16string workFolder = finished->result.workFolder;
        target.OnExportDone(std::move(*finished));
        if (!taken) (*server)->DiscardWorkFolder(exportSerial, workFolder);
      });
    };
  });
}

void Server::DiscardWorkFolder(std::uint64_t exportSerial, const std::u16string& workFolder) {
  const std::shared_ptr<exporting::WorkingFiles> workingFiles = services_.workingFiles;
  if (!workingFiles || workFolder.empty() || !exportWorker_) return;
  // On the worker, after whatever export runs now: it may be writing into
  // the same folder.
  exportWorker_->Submit([workingFiles, exportSerial, workFolder]() -> std::function<void()> {
    workingFiles->Abandoned(exportSerial, workFolder);
    return {};
  });
}

void Server::RefuseExport(CVelmorSocket& session) {
  environment_.PostToLoop([self = std::weak_ptr<Server*>(self_), serial = session.Serial()] {
    RunOnSession(self, serial, [](CVelmorSocket& target) { target.OnExportDone(FinishedExport()); });
  });
}

void Server::ReleaseIfEnded(CVelmorSocket& session) {
  if (session.Ended()) Release(session);
}

void Server::Release(CVelmorSocket& session) {
  // A deleted session is never reached by the timer.
  ForgetTimedSession(session);
  pendingExports_.erase(session.Serial());
  sessions_.erase(session.Serial());
}

}  // namespace velmor::server
