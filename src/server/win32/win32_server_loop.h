// The Windows event loop of the server: socket notifications (WSAAsyncSelect),
// the inactivity timer and the pacing timers (SetTimer), and work posted from
// the export worker arrive as messages to one window of the GUI thread, which
// hands them to HandleMessage. Everything runs on that thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/outgoing_queue.h"
#include "server/server.h"

namespace velmor::server {

class CVelmorSocket;

// Messages that the loop's window receives.
inline constexpr UINT kListenerSocketMessage = WM_APP + 0x101;
inline constexpr UINT kConnectionBrokenMessage = WM_APP + 0x103;
inline constexpr UINT kPostedWorkMessage = WM_APP + 0x104;
// Each connection reports to a message of its own from this range, so that a
// notification still queued for a closed socket cannot reach a new
// connection whose socket got the same handle.
inline constexpr UINT kFirstConnectionMessage = WM_APP + 0x1000;
inline constexpr UINT kConnectionMessageCount = 0x3000;
inline constexpr UINT_PTR kInactivityTimerId = 0x5652;
inline constexpr UINT_PTR kPostedWorkTimerId = 0x5653;
// The pacing timer of the connection on message kFirstConnectionMessage + n
// has the id kFirstConnectionTimerId + n.
inline constexpr UINT_PTR kFirstConnectionTimerId = 0x10000;

class Win32ServerLoop final : public ServerEnvironment {
 public:
  using ErrorReporter = std::function<void(const std::u16string& peer, const std::u16string& text)>;

  // The socket layer must be started (WSAStartup) before.
  Win32ServerLoop(HWND window, ConnectionHistory& history, ServerServices services, ErrorReporter reportError);
  ~Win32ServerLoop() override;
  Win32ServerLoop(const Win32ServerLoop&) = delete;
  Win32ServerLoop& operator=(const Win32ServerLoop&) = delete;

  Server& GetServer() { return *server_; }
  std::optional<std::uint16_t> ListeningPort() const;
  // Connections whose socket is still open (sessions, and connections still
  // sending after their session ended).
  std::size_t OpenConnections() const { return bySlot_.size(); }
  // The message and socket of each open connection (for tests).
  std::vector<std::pair<UINT, SOCKET>> ConnectionSockets() const;

  // Call from the window procedure; true when the message was the loop's.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // ServerEnvironment
  void CloseListener() override;
  bool OpenListener(std::uint16_t port) override;
  bool StartTimer(std::chrono::milliseconds timeout) override;
  void StopTimer() override;
  SteadyTime Now() const override;
  void PostToLoop(std::function<void()> fn) override;
  void ReportError(const std::u16string& peer, const std::u16string& text) override;

  // For the transports of the sessions. A connection is known by a number of
  // its own: socket handles are reused by the system as soon as one closes.
  using ConnectionId = std::uint64_t;
  void SendText(ConnectionId id, std::string_view bytes, SteadyTime handedAt);
  void Send(ConnectionId id, std::string_view bytes);
  std::size_t WaitingTexts(ConnectionId id) const;
  void CloseWhenFlushed(ConnectionId id);
  void ResumeReading(ConnectionId id);
  void Detach(ConnectionId id);
  std::u16string PeerAddress(ConnectionId id) const;

 private:
  struct Connection {
    SOCKET socket = INVALID_SOCKET;    // INVALID_SOCKET once closed
    UINT slot = 0;                     // its message and timer, while the socket is open
    CVelmorSocket* session = nullptr;  // none once the session is gone
    OutgoingQueue queue;
    bool timerArmed = false;
    SteadyTime armedAt{};
  };

  void OnListenerNotification(WORD event, WORD error);
  void OnConnectionNotification(UINT slot, SOCKET socket, WORD event, WORD error);
  void OnReadable(ConnectionId id);
  void OnConnectionTimer(UINT slot);
  // Lets out what the connection's queue allows now; fromLoop as in the
  // POSIX loop: only then is the session told that replies have left.
  void Pump(ConnectionId id, bool fromLoop);
  // Waits for what the connection's queue waits for.
  void Follow(ConnectionId id, const OutgoingQueue::Progress& progress, bool fromLoop);
  static OutgoingQueue::Writer WriterFor(SOCKET s);
  void ArmTimer(Connection& connection, SteadyTime at);
  void CloseConnection(ConnectionId id);
  void Break(ConnectionId id);
  Connection* Find(ConnectionId id);
  const Connection* Find(ConnectionId id) const;
  std::optional<UINT> TakeSlot();
  // fromTimer: after timers and painting had their turn (see the .cpp).
  void RunPosted(bool fromTimer);

  HWND window_;
  ErrorReporter reportError_;
  SOCKET listener_ = INVALID_SOCKET;
  ConnectionId nextId_ = 1;
  UINT nextSlot_ = 0;
  std::map<ConnectionId, Connection> connections_;
  std::map<UINT, ConnectionId> bySlot_;  // open sockets only

  // Work posted from other threads, run when kPostedWorkMessage arrives.
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  bool postedWorkTimerArmed_ = false;

  std::unique_ptr<Server> server_;
};

}  // namespace velmor::server
