#include "server/server.h"

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "server/velmor_socket.h"

namespace velmor::server {

Server::Server(ServerEnvironment& environment, ConnectionHistory& history, ServerServices services)
    : environment_(environment), history_(history), services_(std::move(services)) {}

Server::~Server() {
  if (timerRunning_) environment_.StopTimer();
  environment_.CloseListener();
}

void Server::ReloadSettings(const SettingsStore& settings) {
  linkFolders_.clear();
  for (const char16_t* key : {kKeyLinkFolder1, kKeyLinkFolder2, kKeyLinkFolder3}) {
    std::u16string folder = settings.ReadProfileText(kSectionLinkFolder, key);
    if (!folder.empty()) linkFolders_.push_back(std::move(folder));
  }
  password_ = settings.ReadProfileText(kSectionCommon, kKeyAuthPass);
  port_ = settings.ReadProfileNumber(kSectionNetwork, kKeyPortNo);
}

void Server::StartListener() {
  environment_.CloseListener();
  // A hand-edited port beyond the TCP range would wrap to another port on
  // Windows; it gets no listener instead.
  if (port_ <= 0xFFFF) environment_.OpenListener(static_cast<std::uint16_t>(port_));
}

CVelmorSocket* Server::OnListenerAccept(std::unique_ptr<SessionTransport> transport) {
  if (!transport) {
    // The accept failed: the history still shows the attempt, without an
    // address, and no session is left behind without a connection.
    history_.AddConnectionEntry(u"");
    return nullptr;
  }
  auto session = std::make_unique<CVelmorSocket>(*this, std::move(transport));
  CVelmorSocket* raw = session.get();
  sessions_.emplace(raw, std::move(session));
  history_.AddConnectionEntry(raw->PeerAddress());
  return raw;
}

void Server::OnListenerError() { environment_.CloseListener(); }

void Server::OnReceive(CVelmorSocket& session, int errorCode, std::optional<std::string_view> received) {
  RestartInactivityTimer(session);
  session.OnReceive(errorCode, received);
  ReleaseIfEnded(session);
}

void Server::OnClose(CVelmorSocket& session) {
  session.OnClose();
  Release(session);
}

void Server::OnInactivityTimer() {
  environment_.StopTimer();
  timerRunning_ = false;
  CVelmorSocket* session = timedSession_;
  timedSession_ = nullptr;
  if (session != nullptr && sessions_.count(session) != 0) Release(*session);
}

void Server::RestartInactivityTimer(CVelmorSocket& session) {
  if (timerRunning_) environment_.StopTimer();
  timerRunning_ = environment_.StartTimer(inactivityTimeout_);
  if (timerRunning_) timedSession_ = &session;
}

void Server::ForgetTimedSession(CVelmorSocket& session) {
  if (timedSession_ != &session) return;
  if (timerRunning_) environment_.StopTimer();
  timerRunning_ = false;
  timedSession_ = nullptr;
}

void Server::ReleaseIfEnded(CVelmorSocket& session) {
  if (session.Ended()) Release(session);
}

void Server::Release(CVelmorSocket& session) {
  // A deleted session is never reached by the timer.
  ForgetTimedSession(session);
  sessions_.erase(&session);
}

}  // namespace velmor::server
