// The server state of the main window and everything that happens between
// sessions: the settings it serves with, the accepting of connections, and the
// one server-wide inactivity timer that follows the session that received
// last. The event loops (posix/, win32/) drive it; it never touches a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "server/server_environment.h"
#include "server/session_transport.h"

namespace velmor {
class ConnectionHistory;
class SettingsStore;
}  // namespace velmor

namespace velmor::server {

class CVelmorSocket;

// The work that commands hand off: the catalog scan and the binder export.
// The programs use the real ones; tests may put others in their place.
struct ServerServices {
  std::function<catalog::ScanOutcome(catalog::CatalogSession&, const std::u16string&)> scanCatalog;
  std::function<std::u16string(const exporting::ExportRequest&, std::int32_t)> exportBinder;
};

inline constexpr std::chrono::milliseconds kInactivityTimeout{30000};
inline constexpr std::chrono::milliseconds kReplyPause{10};

class Server {
 public:
  Server(ServerEnvironment& environment, ConnectionHistory& history, ServerServices services);
  ~Server();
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
  void OnReceive(CVelmorSocket& session, int errorCode, std::optional<std::string_view> received);
  // The client closed the connection (or it broke): the session is released.
  void OnClose(CVelmorSocket& session);
  void OnInactivityTimer();

  // Settings as served now.
  std::uint32_t Port() const { return port_; }
  const std::u16string& Password() const { return password_; }
  const std::vector<std::u16string>& LinkFolders() const { return linkFolders_; }

  // Only tests shorten it; the programs keep the 30-second timeout.
  void SetInactivityTimeoutForTesting(std::chrono::milliseconds timeout) { inactivityTimeout_ = timeout; }

  std::size_t SessionCount() const { return sessions_.size(); }
  const CVelmorSocket* TimedSession() const { return timedSession_; }

  // For sessions.
  ServerEnvironment& Environment() { return environment_; }
  ConnectionHistory& History() { return history_; }
  const ServerServices& Services() const { return services_; }
  void RestartInactivityTimer(CVelmorSocket& session);
  void ForgetTimedSession(CVelmorSocket& session);

 private:
  // Deletes a session whose protocol has ended it.
  void ReleaseIfEnded(CVelmorSocket& session);
  void Release(CVelmorSocket& session);

  ServerEnvironment& environment_;
  ConnectionHistory& history_;
  ServerServices services_;

  std::uint32_t port_ = 0;
  std::u16string password_;
  std::vector<std::u16string> linkFolders_;

  std::chrono::milliseconds inactivityTimeout_ = kInactivityTimeout;
  bool timerRunning_ = false;
  CVelmorSocket* timedSession_ = nullptr;

  // The sessions alive now. Sessions end themselves (CloseSession); the server
  // deletes them once the notification that ended them has returned.
  std::map<CVelmorSocket*, std::unique_ptr<CVelmorSocket>> sessions_;
};

}  // namespace velmor::server
