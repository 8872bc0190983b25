// The server state of the main window and everything that happens between
// sessions: the settings it serves with, the accepting of connections and
// their bounds, the one server-wide inactivity timer that follows the
// session that received last, and the export worker with the exports that
// wait for it. The event loops (posix/, win32/) drive it; it never touches a
// socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/connection_limits.h"
#include "server/export_worker.h"
#include "server/server_environment.h"
#include "server/server_services.h"
#include "server/session_host.h"
#include "server/session_transport.h"
#include "server/web_front.h"

namespace velmor::app {
class ConnectionHistory;
class SettingsStore;
}  // namespace velmor::app

namespace velmor::server {

class CVelmorSocket;
class ConnectionDriver;

inline constexpr std::chrono::milliseconds kInactivityTimeout{30000};
// Exports that may wait for the worker at once, besides the one it runs. A
// binder request beyond them is refused as a failed export: each waiting
// export costs a whole combine, and a client waits for the ones before it.
// An export whose client leaves before its turn costs nothing (it is
// dropped), so the bound only holds back peers that do wait for their
// answer; it lets every client of a busy office ask at the same moment.
inline constexpr std::size_t kMaxWaitingExports = 64;

class Server final : public SessionHost {
 public:
  Server(ServerEnvironment& environment, app::ConnectionHistory& history, ServerServices services);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads link folders, password and port from the settings profile.
  void ReloadSettings(const app::SettingsStore& settings);
  // Closes the listener if open and opens it anew on the configured port.
  // Sessions that exist are not touched.
  void StartListener();

  // A place for a new connection from peer, or std::nullopt when a bound on
  // open connections is reached (the loop then closes it at once). When
  // every place is taken, the connection silent longest makes room if one
  // may (see room_for_newcomers.h); for an address at its own bound, only
  // one of that address's own connections.
  std::optional<ConnectionLimits::Ticket> AdmitConnection(const std::u16string& peer);
  // Counts the driver among those that may make room, until the returned
  // registration is dropped (which may be after the server has gone).
  std::shared_ptr<void> RegisterConnection(ConnectionDriver& connection);
  // Bounds of the descriptors the process may hold, unless a test sets them.
  void SetConnectionBounds(ConnectionBounds bounds) { connectionLimits_ = ConnectionLimits(bounds); }
  const ConnectionLimits& Connections() const { return connectionLimits_; }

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

  std::uint32_t Port() const { return port_; }
  const std::u16string& Password() const { return password_; }

  // Whether a connection that begins with an HTTP request line gets the
  // browser front ("Network", "WebFront" is not "0"), or its session as any
  // other connection.
  bool WebFrontOn() const { return webFrontOn_; }
  WebFront& Web() { return *web_; }
  // The session of a connection that turned out to be a browser's goes,
  // without a row and without closing the connection.
  void HandOverToWeb(CVelmorSocket& session);

  // Only tests shorten it; the programs keep the 30-second timeout.
  void SetInactivityTimeoutForTesting(std::chrono::milliseconds timeout) { inactivityTimeout_ = timeout; }

  std::size_t SessionCount() const { return sessions_.size(); }
  // Sessions still carrying out a command.
  std::size_t BusySessionCount() const;
  // Exports handed to the worker that it has not begun, whose client is still there.
  std::size_t WaitingExportCount() const;
  const CVelmorSocket* TimedSession() const { return timedSession_; }

  // SessionHost
  SteadyTime Now() const override { return environment_.Now(); }
  const std::vector<std::u16string>& LinkFolders() const override { return linkFolders_; }
  void AddHistoryRow(const std::u16string& peer, const std::u16string& text) override;
  void AddBinderRow(const std::u16string& peer, const std::u16string& detail) override;
  void ReportError(const std::u16string& peer, const std::u16string& text) override;
  CatalogScanStep BeginCatalogScan(catalog::CatalogSession& session, const std::u16string& catalogFileName) override;
  void StartExport(CVelmorSocket& session, exporting::ExportRequest request, std::int32_t binderId) override;
  void ForgetTimedSession(CVelmorSocket& session) override;
  void OnCommandDone(CVelmorSocket& session) override;
  void ContinueLater(CVelmorSocket& session) override;

 private:
  // Lets go of the connection that makes room for a newcomer, among those of
  // the address onlyFrom when it is given; false when none may go.
  bool MakeRoom(const std::u16string* onlyFrom);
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
  // Runs a job of the browser front on the export worker, after the exports
  // before it; false when kMaxWaitingExports wait already.
  bool SubmitWebExport(std::function<std::function<void()>()> job);
  ExportWorker& EnsureExportWorker();
  // Hands the session a failed export through the loop, as if the worker had
  // given it back.
  void RefuseExport(CVelmorSocket& session);
  // The working files of an export that nobody took go, on the worker.
  void DiscardWorkFolder(std::uint64_t exportSerial, const std::u16string& workFolder);

  ServerEnvironment& environment_;
  app::ConnectionHistory& history_;
  ServerServices services_;

  std::uint32_t port_ = 0;
  std::u16string password_;
  std::vector<std::u16string> linkFolders_;
  bool webFrontOn_ = true;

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
  ConnectionLimits connectionLimits_;
  // Shared with the registrations: a driver may go after the server.
  std::shared_ptr<std::set<ConnectionDriver*>> connections_ = std::make_shared<std::set<ConnectionDriver*>>();

  // An export handed to the worker, until its result is back on the loop.
  struct PendingExport {
    // Set on the loop thread when the client goes; the worker then skips it.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
    // Set when it begins: at once when the worker was free, else on the
    // worker thread when its turn comes.
    std::shared_ptr<std::atomic<bool>> begun = std::make_shared<std::atomic<bool>>(false);
  };
  std::map<std::uint64_t, PendingExport> pendingExports_;  // by session serial
  std::uint64_t nextExportSerial_ = 1;                     // 0 stands for an earlier run's exports
  // The browser front's jobs handed to the worker that it has not begun.
  std::shared_ptr<std::atomic<std::size_t>> webExportsWaiting_ = std::make_shared<std::atomic<std::size_t>>(0);
  // Started with the first export.
  std::unique_ptr<ExportWorker> exportWorker_;
  // Declared after the worker: it goes first, and what the worker still
  // hands back to it finds it gone.
  std::unique_ptr<WebFront> web_;
};

}  // namespace velmor::server
