// The Windows event loop of the server: socket notifications (WSAAsyncSelect)
// and the inactivity timer (SetTimer) arrive as messages to one window of the
// GUI thread, which hands them to HandleMessage. Everything runs on that thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/server.h"

namespace velmor::server {

class CVelmorSocket;

// Messages that the loop's window receives.
inline constexpr UINT kListenerSocketMessage = WM_APP + 0x101;
inline constexpr UINT kSessionSocketMessage = WM_APP + 0x102;
inline constexpr UINT kConnectionBrokenMessage = WM_APP + 0x103;
inline constexpr UINT_PTR kInactivityTimerId = 0x5652;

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

  // Call from the window procedure; true when the message was the loop's.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // ServerEnvironment
  void CloseListener() override;
  bool OpenListener(std::uint16_t port) override;
  bool StartTimer(std::chrono::milliseconds timeout) override;
  void StopTimer() override;
  void Pause(std::chrono::milliseconds duration) override;
  void ReportError(const std::u16string& peer, const std::u16string& text) override;

  // For the transports of the sessions. A connection is known by a number of
  // its own: socket handles are reused by the system as soon as one closes.
  using ConnectionId = std::uint64_t;
  void Send(ConnectionId id, std::string_view bytes);
  void CloseWhenFlushed(ConnectionId id);
  void Detach(ConnectionId id);
  std::u16string PeerAddress(ConnectionId id) const;

 private:
  struct Connection {
    SOCKET socket = INVALID_SOCKET;    // INVALID_SOCKET once closed
    CVelmorSocket* session = nullptr;  // none once the session is gone
    std::deque<std::string> pending;   // bytes the socket has not taken yet, in order
    std::size_t unsent = 0;
    bool closing = false;
  };

  void OnListenerNotification(WORD event, WORD error);
  void OnSessionNotification(SOCKET socket, WORD event, WORD error);
  void Flush(ConnectionId id);
  void CloseConnection(ConnectionId id);
  void Break(ConnectionId id);
  Connection* Find(ConnectionId id);

  HWND window_;
  ErrorReporter reportError_;
  SOCKET listener_ = INVALID_SOCKET;
  ConnectionId nextId_ = 1;
  std::map<ConnectionId, Connection> connections_;
  std::map<SOCKET, ConnectionId> bySocket_;  // open sockets only
  std::unique_ptr<Server> server_;
};

}  // namespace velmor::server
