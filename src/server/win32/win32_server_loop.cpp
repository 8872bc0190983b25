#include "server/win32/win32_server_loop.h"

#include <algorithm>

#include "platform/text.h"
#include "server/velmor_socket.h"

namespace velmor::server {
namespace {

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
  void SendText(std::string_view bytes, SteadyTime handedAt) override { loop_.SendText(id_, bytes, handedAt); }
  void Send(std::string_view bytes) override { loop_.Send(id_, bytes); }
  std::size_t WaitingTexts() const override { return loop_.WaitingTexts(id_); }
  void Close() override { loop_.CloseWhenFlushed(id_); }
  void ResumeReading() override { loop_.ResumeReading(id_); }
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
  // The server first: it waits for an export that runs, and deletes the
  // sessions, which hand their connections back.
  server_.reset();
  KillTimer(window_, kPostedWorkTimerId);
  for (auto& entry : connections_) {
    if (entry.second.socket == INVALID_SOCKET) continue;
    KillTimer(window_, kFirstConnectionTimerId + entry.second.slot);
    closesocket(entry.second.socket);
  }
  connections_.clear();
  bySlot_.clear();
  CloseListener();
}

Win32ServerLoop::Connection* Win32ServerLoop::Find(ConnectionId id) {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : &it->second;
}

const Win32ServerLoop::Connection* Win32ServerLoop::Find(ConnectionId id) const {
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

std::vector<std::pair<UINT, SOCKET>> Win32ServerLoop::ConnectionSockets() const {
  std::vector<std::pair<UINT, SOCKET>> sockets;
  for (const auto& [slot, id] : bySlot_) sockets.emplace_back(kFirstConnectionMessage + slot, Find(id)->socket);
  return sockets;
}

bool Win32ServerLoop::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= kFirstConnectionMessage && message < kFirstConnectionMessage + kConnectionMessageCount) {
    OnConnectionNotification(message - kFirstConnectionMessage, static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                             WSAGETSELECTERROR(lParam));
    return true;
  }
  switch (message) {
    case kListenerSocketMessage:
      if (static_cast<SOCKET>(wParam) == listener_) {
        OnListenerNotification(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
      }
      return true;
    case kConnectionBrokenMessage: {
      Connection* connection = Find(static_cast<ConnectionId>(wParam));
      if (connection != nullptr && connection->session != nullptr) server_->OnClose(*connection->session);
      return true;
    }
    case kPostedWorkMessage:
      RunPosted(false);
      return true;
    case WM_TIMER:
      if (wParam == kInactivityTimerId) {
        server_->OnInactivityTimer();
        return true;
      }
      if (wParam == kPostedWorkTimerId) {
        KillTimer(window_, kPostedWorkTimerId);
        postedWorkTimerArmed_ = false;
        RunPosted(true);
        return true;
      }
      if (wParam >= kFirstConnectionTimerId && wParam < kFirstConnectionTimerId + kConnectionMessageCount) {
        OnConnectionTimer(static_cast<UINT>(wParam - kFirstConnectionTimerId));
        return true;
      }
      return false;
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

std::optional<UINT> Win32ServerLoop::TakeSlot() {
  // Slots go round, so that the one a closed socket had is taken again only
  // long after anything queued for it has been handled.
  for (UINT tried = 0; tried < kConnectionMessageCount; ++tried) {
    const UINT slot = nextSlot_;
    nextSlot_ = (nextSlot_ + 1) % kConnectionMessageCount;
    if (bySlot_.count(slot) == 0) return slot;
  }
  return std::nullopt;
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
  const std::optional<UINT> slot = TakeSlot();
  if (!slot ||
      WSAAsyncSelect(s, window_, kFirstConnectionMessage + *slot, FD_READ | FD_WRITE | FD_OOB | FD_CLOSE) != 0) {
    closesocket(s);
    server_->OnListenerAccept(nullptr);
    return;
  }
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  const ConnectionId id = nextId_++;
  Connection& connection = connections_[id];
  connection.socket = s;
  connection.slot = *slot;
  bySlot_[*slot] = id;
  CVelmorSocket* session = server_->OnListenerAccept(std::make_unique<Win32Transport>(*this, id));
  if (Connection* accepted = Find(id)) accepted->session = session;
}

void Win32ServerLoop::OnConnectionNotification(UINT slot, SOCKET socket, WORD event, WORD error) {
  const auto found = bySlot_.find(slot);
  if (found == bySlot_.end()) return;  // a notification for a socket already closed
  const ConnectionId id = found->second;
  Connection* connection = Find(id);
  if (connection == nullptr || connection->socket != socket) return;
  switch (event) {
    case FD_WRITE:
      Pump(id, true);
      return;
    case FD_CLOSE:
      // The peer closed or reset the connection. A session that has already
      // ended may still have had bytes queued for it: they can no longer
      // arrive, so the connection goes now instead of waiting for ever.
      if (connection->session != nullptr) {
        server_->OnClose(*connection->session);
      } else {
        CloseConnection(id);
      }
      return;
    case FD_READ:
      if (connection->session == nullptr) return;
      if (error != 0) {
        // Only while no command is under way: the notification stands for a
        // read, and the session reads nothing in the middle of a command.
        if (connection->session->ReadyForCommand()) server_->OnReceive(*connection->session, error, std::nullopt);
        return;
      }
      OnReadable(id);
      return;
    default:
      return;
  }
}

void Win32ServerLoop::OnReadable(ConnectionId id) {
  Connection* connection = Find(id);
  // A session still carrying out a command is not read: the system holds
  // what the client sends, and ResumeReading reads it once the command is done.
  if (connection == nullptr || connection->session == nullptr || !connection->session->ReadyForCommand()) return;
  char buffer[kMaxReceive];
  const int received = recv(connection->socket, buffer, static_cast<int>(sizeof buffer), 0);
  if (received == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;  // nothing there after all
  if (received > 0) {
    server_->OnReceive(*connection->session, 0, std::string_view(buffer, static_cast<std::size_t>(received)));
    return;
  }
  // The end of the stream, or a broken connection: a close, and no command.
  // As no command, it does not take the inactivity timer from another session.
  server_->OnClose(*connection->session);
}

void Win32ServerLoop::ResumeReading(ConnectionId id) {
  const Connection* connection = Find(id);
  if (connection == nullptr || connection->socket == INVALID_SOCKET) return;
  // Through the queue, as a notification of the connection's own: the
  // session is not re-entered from inside its own work, and what came while
  // the command ran (the system sends no second FD_READ until recv) is read.
  PostMessageW(window_, kFirstConnectionMessage + connection->slot, static_cast<WPARAM>(connection->socket),
               WSAMAKESELECTREPLY(FD_READ, 0));
}

std::u16string Win32ServerLoop::PeerAddress(ConnectionId id) const {
  const Connection* connection = Find(id);
  return connection == nullptr || connection->socket == INVALID_SOCKET ? std::u16string() : PeerOf(connection->socket);
}

void Win32ServerLoop::SendText(ConnectionId id, std::string_view bytes, SteadyTime handedAt) {
  Connection* connection = Find(id);
  if (connection == nullptr || connection->socket == INVALID_SOCKET) return;
  if (!connection->queue.AppendText(bytes, handedAt)) return Break(id);
  Pump(id, false);
}

void Win32ServerLoop::Send(ConnectionId id, std::string_view bytes) {
  Connection* connection = Find(id);
  if (connection == nullptr || connection->socket == INVALID_SOCKET) return;
  Follow(id, connection->queue.SendRaw(bytes, Now(), WriterFor(connection->socket)), false);
}

std::size_t Win32ServerLoop::WaitingTexts(ConnectionId id) const {
  const Connection* connection = Find(id);
  return connection == nullptr ? 0 : connection->queue.WaitingTexts();
}

OutgoingQueue::Writer Win32ServerLoop::WriterFor(SOCKET s) {
  return [s](std::string_view bytes) {
    OutgoingQueue::Written written;
    const int sent = send(s, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)), 0);
    if (sent == SOCKET_ERROR) {
      // Would block: FD_WRITE says when the socket takes more.
      if (WSAGetLastError() == WSAEWOULDBLOCK)
        written.wouldBlock = true;
      else
        written.failed = true;
    } else {
      // A short count without WSAEWOULDBLOCK: the queue sends the rest at once.
      written.bytes = static_cast<std::size_t>(sent);
    }
    return written;
  };
}

void Win32ServerLoop::Pump(ConnectionId id, bool fromLoop) {
  Connection* connection = Find(id);
  if (connection == nullptr || connection->socket == INVALID_SOCKET) return;
  Follow(id, connection->queue.Pump(Now(), WriterFor(connection->socket)), fromLoop);
}

void Win32ServerLoop::Follow(ConnectionId id, const OutgoingQueue::Progress& progress, bool fromLoop) {
  Connection* connection = Find(id);
  if (connection == nullptr) return;
  switch (progress.wait) {
    case OutgoingQueue::Wait::Nothing:
    case OutgoingQueue::Wait::Writable:
      if (progress.wakeAt) ArmTimer(*connection, *progress.wakeAt);
      break;
    case OutgoingQueue::Wait::Time:
      ArmTimer(*connection, *progress.wakeAt);
      break;
    case OutgoingQueue::Wait::Close:
      CloseConnection(id);
      return;
    case OutgoingQueue::Wait::Broken:
      Break(id);
      return;
  }
  if (fromLoop && progress.released > 0 && connection->session != nullptr) {
    server_->OnRepliesSent(*connection->session);
  }
}

void Win32ServerLoop::ArmTimer(Connection& connection, SteadyTime at) {
  if (connection.timerArmed && connection.armedAt <= at) return;  // an earlier wake looks again anyway
  // Window timers tick at about 15.6 ms and never fire before they are due:
  // the spacing is a floor, and a reply leaves at the tick after it.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - Now()).count();
  if (SetTimer(window_, kFirstConnectionTimerId + connection.slot,
               static_cast<UINT>(std::clamp<long long>(wait, USER_TIMER_MINIMUM, 0x7FFFFFFF)), nullptr) == 0) {
    return;
  }
  connection.timerArmed = true;
  connection.armedAt = at;
}

void Win32ServerLoop::OnConnectionTimer(UINT slot) {
  // Window timers repeat: this one is armed again when the queue needs it.
  KillTimer(window_, kFirstConnectionTimerId + slot);
  const auto found = bySlot_.find(slot);
  if (found == bySlot_.end()) return;
  const ConnectionId id = found->second;
  if (Connection* connection = Find(id)) connection->timerArmed = false;
  Pump(id, true);
}

void Win32ServerLoop::CloseWhenFlushed(ConnectionId id) {
  Connection* connection = Find(id);
  if (connection == nullptr) return;
  connection->queue.Close(Now());
  Pump(id, false);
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
    KillTimer(window_, kFirstConnectionTimerId + connection->slot);
    bySlot_.erase(connection->slot);
    shutdown(connection->socket, SD_SEND);
    closesocket(connection->socket);
    connection->socket = INVALID_SOCKET;
  }
  connection->queue = OutgoingQueue();
  connection->queue.Close(Now());
  connection->timerArmed = false;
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

SteadyTime Win32ServerLoop::Now() const { return SteadyClock::now(); }

void Win32ServerLoop::PostToLoop(std::function<void()> fn) {
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(fn));
  }
  // One message per piece of work; a message that finds the list empty
  // (its work was run by an earlier one) does nothing.
  PostMessageW(window_, kPostedWorkMessage, 0, 0);
}

void Win32ServerLoop::RunPosted(bool fromTimer) {
  // Window timers and painting come only when no posted message waits. Work
  // posted back to back (the slices of a scan whose client has gone) would
  // hold them off, and with them the pacing of every other session and the
  // window's painting: when they are due, the work waits for them first.
  if (!fromTimer && HIWORD(GetQueueStatus(QS_TIMER | QS_PAINT)) != 0) {
    if (!postedWorkTimerArmed_) {
      postedWorkTimerArmed_ = SetTimer(window_, kPostedWorkTimerId, USER_TIMER_MINIMUM, nullptr) != 0;
    }
    if (postedWorkTimerArmed_) return;
  }
  // From the timer: all that has gathered meanwhile, since the messages that
  // stood for it have been used up.
  std::size_t count = 1;
  if (fromTimer) {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    count = posted_.size();
  }
  for (; count > 0; --count) {
    std::function<void()> fn;
    {
      const std::lock_guard<std::mutex> lock(postedMutex_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void Win32ServerLoop::ReportError(const std::u16string& peer, const std::u16string& text) {
  if (reportError_) reportError_(peer, text);
}

}  // namespace velmor::server
