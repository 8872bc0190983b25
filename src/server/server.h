// The server state of the main window and everything that happens between
// sessions: the settings it serves with, the accepting of connections, the
// one server-wide inactivity timer that follows the session that received
// last, and the export worker. The event loops (posix/, win32/) drive it; it
// never touches a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/export_worker.h"
#include "server/server_environment.h"
#include "server/server_services.h"
#include "server/session_host.h"
#include "server/session_transport.h"

namespace velmor {
class ConnectionHistory;
class SettingsStore;
}  // namespace velmor

namespace velmor::server {

class CVelmorSocket;

inline constexpr std::chrono::milliseconds kInactivityTimeout{30000};

class Server final : public SessionHost {
 public:
  Server(ServerEnvironment& environment, ConnectionHistory& history, ServerServices services);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads link folders, password and port from the settings profile.
  void ReloadSettings(const SettingsStore& settings);
  // Closes the listener if open and opens it anew on the configured port.
  // Sessions that exist are not touched.
  void StartListener();

  // A connection was accepted (transport), or accepting it failed (nullptr).
  // Returns the new session, or nullptr when there is none to serve.
  CVelmorSocket* OnListenerAccept(std::unique_ptr<SessionTransport> transport);
  // The listener reported an error: it is closed until the next StartListener.
  void OnListenerError();
  // One receive notification: errorCode from the loop, and what one receive
  // of at most kMaxReceive bytes gave (std::nullopt when the receive failed).
  // The loop reads the session's next command only when it is ReadyForCommand()
  // afterwards; otherwise the session calls ResumeReading on its transport later.
  void OnReceive(CVelmorSocket& session, int errorCode, std::optional<std::string_view> received);
  // The client closed the connection (or it broke). The session is released,
  // at once or, when it is still carrying out a command, once that is done.
  void OnClose(CVelmorSocket& session);
  void OnInactivityTimer();
  // Replies of the session's queue have left: a scan waiting for them goes on.
  void OnRepliesSent(CVelmorSocket& session);

  // Settings as served now.
  std::uint32_t Port() const { return port_; }
  const std::u16string& Password() const { return password_; }

  // Only tests shorten it; the programs keep the 30-second timeout.
  void SetInactivityTimeoutForTesting(std::chrono::milliseconds timeout) { inactivityTimeout_ = timeout; }

  std::size_t SessionCount() const { return sessions_.size(); }
  // Sessions still carrying out a command.
  std::size_t BusySessionCount() const;
  const CVelmorSocket* TimedSession() const { return timedSession_; }

  // SessionHost
  SteadyTime Now() const override { return environment_.Now(); }
  ConnectionHistory& History() override { return history_; }
  const ServerServices& Services() const override { return services_; }
  const std::vector<std::u16string>& LinkFolders() const override { return linkFolders_; }
  void ReportError(const std::u16string& peer, const std::u16string& text) override;
  void ForgetTimedSession(CVelmorSocket& session) override;
  void OnCommandDone(CVelmorSocket& session) override;
  void ContinueLater(CVelmorSocket& session) override;
  void StartExport(CVelmorSocket& session, exporting::ExportRequest request, std::int32_t binderId) override;

 private:
  void RestartInactivityTimer(CVelmorSocket& session);
  // Deletes a session whose protocol, or whose client, has ended it.
  void ReleaseIfEnded(CVelmorSocket& session);
  void Release(CVelmorSocket& session);
  // The session of that serial number if it is still there.
  CVelmorSocket* Find(std::uint64_t serial);
  // Runs fn on the session, on the loop thread, when the server and the
  // session are both still there (what was posted may come late).
  static void RunOnSession(const std::weak_ptr<Server*>& self, std::uint64_t serial,
                           const std::function<void(CVelmorSocket&)>& fn);

  ServerEnvironment& environment_;
  ConnectionHistory& history_;
  ServerServices services_;

  std::uint32_t port_ = 0;
  std::u16string password_;
  std::vector<std::u16string> linkFolders_;

  std::chrono::milliseconds inactivityTimeout_ = kInactivityTimeout;
  bool timerRunning_ = false;
  CVelmorSocket* timedSession_ = nullptr;
  // The timer ran out while its session was still carrying out a command:
  // it gets its full time again once that is done.
  bool timerDeferred_ = false;

  // The sessions alive now, by serial number. Sessions end themselves
  // (CloseSession); the server deletes them once the notification that ended
  // them has returned.
  std::map<std::uint64_t, std::unique_ptr<CVelmorSocket>> sessions_;
  std::uint64_t nextSerial_ = 1;

  // What was posted to the loop holds only a weak reference: it does nothing
  // once the server has gone.
  std::shared_ptr<Server*> self_ = std::make_shared<Server*>(this);
  // Started with the first export.
  std::unique_ptr<ExportWorker> exportWorker_;
};

}  // namespace velmor::server
