#include "server/win32/win32_server_loop.h"

#include "platform/text.h"
#include "server/velmor_socket.h"

namespace velmor::server {
namespace {

// A client that keeps asking without reading would make the server hold its
// replies without end; past this much unsent data the connection is dropped.
constexpr std::size_t kMaxUnsentBytes = 16u << 20;

std::u16string PeerOf(SOCKET socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    return {};
  }
  const auto* b = reinterpret_cast<const unsigned char*>(&address.sin_addr);
  return ToU16(b[0]) + u"." + ToU16(b[1]) + u"." + ToU16(b[2]) + u"." + ToU16(b[3]);
}

class Win32Transport final : public SessionTransport {
 public:
  Win32Transport(Win32ServerLoop& loop, Win32ServerLoop::ConnectionId id) : loop_(loop), id_(id) {}
  ~Win32Transport() override { loop_.Detach(id_); }
  void Send(std::string_view bytes) override { loop_.Send(id_, bytes); }
  void Close() override { loop_.CloseWhenFlushed(id_); }
  std::u16string PeerAddress() const override { return loop_.PeerAddress(id_); }

 private:
  Win32ServerLoop& loop_;
  Win32ServerLoop::ConnectionId id_;
};

}  // namespace

Win32ServerLoop::Win32ServerLoop(HWND window, ConnectionHistory& history, ServerServices services,
                                 ErrorReporter reportError)
    : window_(window), reportError_(std::move(reportError)) {
  server_ = std::make_unique<Server>(*this, history, std::move(services));
}

Win32ServerLoop::~Win32ServerLoop() {
  server_.reset();  // deletes the sessions, which hand their connections back
  for (auto& entry : connections_) {
    if (entry.second.socket != INVALID_SOCKET) closesocket(entry.second.socket);
  }
  connections_.clear();
  bySocket_.clear();
  CloseListener();
}

Win32ServerLoop::Connection* Win32ServerLoop::Find(ConnectionId id) {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : &it->second;
}

std::optional<std::uint16_t> Win32ServerLoop::ListeningPort() const {
  if (listener_ == INVALID_SOCKET) return std::nullopt;
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

bool Win32ServerLoop::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kListenerSocketMessage:
      if (static_cast<SOCKET>(wParam) == listener_) {
        OnListenerNotification(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
      }
      return true;
    case kSessionSocketMessage:
      OnSessionNotification(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
      return true;
    case kConnectionBrokenMessage: {
      Connection* connection = Find(static_cast<ConnectionId>(wParam));
      if (connection != nullptr && connection->session != nullptr) server_->OnClose(*connection->session);
      return true;
    }
    case WM_TIMER:
      if (wParam != kInactivityTimerId) return false;
      server_->OnInactivityTimer();
      return true;
    default:
      return false;
  }
}

void Win32ServerLoop::CloseListener() {
  if (listener_ == INVALID_SOCKET) return;
  closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

bool Win32ServerLoop::OpenListener(std::uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Every notification, as the desktop program's listening socket asks for.
  const long events = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      WSAAsyncSelect(s, window_, kListenerSocketMessage, events) != 0 || listen(s, SOMAXCONN) != 0) {
    closesocket(s);
    return false;
  }
  listener_ = s;
  return true;
}

void Win32ServerLoop::OnListenerNotification(WORD event, WORD error) {
  if (event != FD_ACCEPT) return;
  if (error != 0) {
    server_->OnListenerError();
    return;
  }
  const SOCKET s = accept(listener_, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    // The pending connection went away, or the process is short of sockets
    // for a moment: the attempt shows in the history and the listener stays.
    if (WSAGetLastError() != WSAEWOULDBLOCK) server_->OnListenerAccept(nullptr);
    return;
  }
  // The accepted socket would report to the listener's message; give it its own.
  if (WSAAsyncSelect(s, window_, kSessionSocketMessage, FD_READ | FD_WRITE | FD_OOB | FD_CLOSE) != 0) {
    closesocket(s);
    server_->OnListenerAccept(nullptr);
    return;
  }
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  const ConnectionId id = nextId_++;
  connections_[id].socket = s;
  bySocket_[s] = id;
  CVelmorSocket* session = server_->OnListenerAccept(std::make_unique<Win32Transport>(*this, id));
  if (Connection* connection = Find(id)) connection->session = session;
}

void Win32ServerLoop::OnSessionNotification(SOCKET socket, WORD event, WORD error) {
  const auto found = bySocket_.find(socket);
  if (found == bySocket_.end()) return;  // a notification for a socket already closed
  const ConnectionId id = found->second;
  if (event == FD_WRITE) {
    Flush(id);
    return;
  }
  Connection* connection = Find(id);
  if (connection == nullptr || connection->session == nullptr) return;
  CVelmorSocket& session = *connection->session;
  if (event == FD_CLOSE) {
    server_->OnClose(session);
    return;
  }
  if (event != FD_READ) return;
  if (error != 0) {
    server_->OnReceive(session, error, std::nullopt);
    return;
  }
  char buffer[kMaxReceive];
  const int received = recv(socket, buffer, static_cast<int>(sizeof buffer), 0);
  if (received == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;  // nothing there after all
  if (received > 0) {
    server_->OnReceive(session, 0, std::string_view(buffer, static_cast<std::size_t>(received)));
    return;
  }
  // The end of the stream, or a broken connection: the session is released.
  server_->OnReceive(session, 0, received == 0 ? std::optional<std::string_view>(std::string_view()) : std::nullopt);
  connection = Find(id);
  if (connection != nullptr && connection->session != nullptr) server_->OnClose(*connection->session);
}

std::u16string Win32ServerLoop::PeerAddress(ConnectionId id) const {
  const auto it = connections_.find(id);
  return it == connections_.end() || it->second.socket == INVALID_SOCKET ? std::u16string() : PeerOf(it->second.socket);
}

void Win32ServerLoop::Send(ConnectionId id, std::string_view bytes) {
  Connection* connection = Find(id);
  if (connection == nullptr || connection->closing || connection->socket == INVALID_SOCKET || bytes.empty()) return;
  if (connection->pending.empty()) {
    const int sent = send(connection->socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
      Break(id);
      return;
    }
    if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
    if (bytes.empty()) return;
  }
  // The rest goes out when the socket reports that it takes more (FD_WRITE).
  connection->unsent += bytes.size();
  if (connection->unsent > kMaxUnsentBytes) {
    Break(id);
    return;
  }
  connection->pending.emplace_back(bytes);
}

void Win32ServerLoop::Flush(ConnectionId id) {
  Connection* connection = Find(id);
  if (connection == nullptr || connection->socket == INVALID_SOCKET) return;
  while (!connection->pending.empty()) {
    std::string& front = connection->pending.front();
    const int sent = send(connection->socket, front.data(), static_cast<int>(front.size()), 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) Break(id);
      return;
    }
    connection->unsent -= static_cast<std::size_t>(sent);
    if (static_cast<std::size_t>(sent) < front.size()) {
      front.erase(0, static_cast<std::size_t>(sent));
      return;
    }
    connection->pending.pop_front();
  }
  if (connection->closing) CloseConnection(id);
}

void Win32ServerLoop::CloseWhenFlushed(ConnectionId id) {
  Connection* connection = Find(id);
  if (connection == nullptr) return;
  connection->closing = true;
  if (connection->pending.empty()) CloseConnection(id);
}

void Win32ServerLoop::Detach(ConnectionId id) {
  Connection* connection = Find(id);
  if (connection == nullptr) return;
  connection->session = nullptr;
  if (connection->socket == INVALID_SOCKET) {
    connections_.erase(id);
    return;
  }
  CloseWhenFlushed(id);
}

void Win32ServerLoop::CloseConnection(ConnectionId id) {
  Connection* connection = Find(id);
  if (connection == nullptr) return;
  if (connection->socket != INVALID_SOCKET) {
    bySocket_.erase(connection->socket);
    shutdown(connection->socket, SD_SEND);
    closesocket(connection->socket);
    connection->socket = INVALID_SOCKET;
  }
  connection->pending.clear();
  connection->unsent = 0;
  connection->closing = true;
  // The entry stays while a session still refers to it (its transport lets
  // go with Detach).
  if (connection->session == nullptr) connections_.erase(id);
}

void Win32ServerLoop::Break(ConnectionId id) {
  Connection* connection = Find(id);
  if (connection == nullptr) return;
  const bool hasSession = connection->session != nullptr;
  CloseConnection(id);
  // The session is released through the window's queue, not from inside its own send.
  if (hasSession) PostMessageW(window_, kConnectionBrokenMessage, static_cast<WPARAM>(id), 0);
}

bool Win32ServerLoop::StartTimer(std::chrono::milliseconds timeout) {
  return SetTimer(window_, kInactivityTimerId, static_cast<UINT>(timeout.count()), nullptr) != 0;
}

void Win32ServerLoop::StopTimer() { KillTimer(window_, kInactivityTimerId); }

void Win32ServerLoop::Pause(std::chrono::milliseconds duration) { Sleep(static_cast<DWORD>(duration.count())); }

void Win32ServerLoop::ReportError(const std::u16string& peer, const std::u16string& text) {
  if (reportError_) reportError_(peer, text);
}

}  // namespace velmor::server
