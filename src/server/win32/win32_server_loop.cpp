#include "server/win32/win32_server_loop.h"

#include <algorithm>

#include "app/connection_history.h"
#include "platform/text.h"
#include "server/connection_driver.h"
#include "server/connection_io.h"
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
  return platform::ToU16(b[0]) + u"." + platform::ToU16(b[1]) + u"." + platform::ToU16(b[2]) + u"." +
         platform::ToU16(b[3]);
}

// The listener registers for every notification, though only FD_ACCEPT
// means anything to it (OnListenerNotification passes over the rest);
// connections for what a connected socket reports.
constexpr long kListenerEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr long kConnectionEvents = FD_READ | FD_WRITE | FD_OOB | FD_CLOSE;

bool IsShortOfResources(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

}  // namespace

// One accepted connection: its socket, its message and timer (its slot), and
// its driver. The loop holds it while the socket is open; the session's
// transport and posted work hold it as long as they need it.
class Win32Connection final : public ConnectionIo, public std::enable_shared_from_this<Win32Connection> {
 public:
  Win32Connection(Win32ServerLoop& loop, SOCKET socket, UINT slot, ConnectionLimits::Ticket ticket)
      : loop_(loop), socket_(socket), slot_(slot), driver_(*loop.server_, *this, std::move(ticket)) {}
  ~Win32Connection() override { CloseSocket(); }

  void Start() { driver_.Start(shared_from_this()); }
  ConnectionDriver& Driver() { return driver_; }
  SOCKET Socket() const { return socket_; }

  // A read asked for by the driver, or FD_READ: one recv when the driver
  // still wants one. WSAAsyncSelect sends no further FD_READ until recv is
  // called, so a notification skipped while the session was busy is made up
  // for by the ReadOnce that follows its command.
  void Receive() {
    if (socket_ == INVALID_SOCKET || !driver_.ReadWanted()) return;
    char buffer[kMaxReceive];
    const int received = recv(socket_, buffer, static_cast<int>(sizeof buffer), 0);
    if (received == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;  // FD_READ comes with the bytes
    if (received > 0) {
      driver_.OnReceived(std::string_view(buffer, static_cast<std::size_t>(received)));
    } else {
      driver_.OnEndOfStream();
    }
  }

  // ConnectionIo
  OutgoingQueue::Written WriteSome(std::string_view bytes) override {
    OutgoingQueue::Written written;
    const int sent = send(socket_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)), 0);
    if (sent == SOCKET_ERROR) {
      // Would block: FD_WRITE says when the socket takes more.
      if (WSAGetLastError() == WSAEWOULDBLOCK) {
        written.wouldBlock = true;
      } else {
        written.failed = true;
      }
    } else {
      // A short count without WSAEWOULDBLOCK: the queue sends the rest at once.
      written.bytes = static_cast<std::size_t>(sent);
    }
    return written;
  }

  void ArmTimer(SteadyTime at) override { loop_.ArmConnectionTimer(slot_, at); }

  void WaitWritable() override {}         // FD_WRITE follows every send that would block
  void WatchForEndOfStream() override {}  // FD_CLOSE comes whether the socket is read or not

  void ReadOnce() override {
    // Through the loop, so that the session is not re-entered from inside
    // its own work.
    Post([this] { Receive(); });
  }

  void CloseSocket() override {
    if (socket_ == INVALID_SOCKET) return;
    loop_.ArmConnectionTimer(slot_, std::nullopt);
    shutdown(socket_, SD_SEND);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    loop_.ReturnSlot(slot_);
  }

  void Post(std::function<void()> fn) override {
    loop_.PostToLoop([self = shared_from_this(), fn = std::move(fn)] { fn(); });
  }

  SteadyTime Now() const override { return SteadyClock::now(); }
  std::u16string PeerAddress() const override { return socket_ == INVALID_SOCKET ? u"" : PeerOf(socket_); }
  bool HasUnreadBytes() const override {
    u_long unread = 0;
    return socket_ != INVALID_SOCKET && ioctlsocket(socket_, FIONREAD, &unread) == 0 && unread > 0;
  }

 private:
  Win32ServerLoop& loop_;
  SOCKET socket_;
  const UINT slot_;
  ConnectionDriver driver_;
};

Win32ServerLoop::Win32ServerLoop(ErrorReporter reportError, PacingClock::Choice pacing)
    : reportError_(std::move(reportError)), pacingClock_(pacing) {}

// The server has gone before: it waited for an export that ran and deleted
// the sessions, which handed their connections back.
Win32ServerLoop::~Win32ServerLoop() {
  pacingClock_.Stop();
  KillTimer(window_, kPostedWorkTimerId);
  KillTimer(window_, kAcceptRetryTimerId);
  const auto open = std::move(bySlot_);
  for (const auto& entry : open) entry.second->CloseSocket();
  // After the closes: one of them may have armed it.
  KillTimer(window_, kSlotSettleRetryTimerId);
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.clear();
  }
  CloseListener();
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
  for (const auto& [slot, connection] : bySlot_)
    sockets.emplace_back(kFirstConnectionMessage + slot, connection->Socket());
  return sockets;
}

bool Win32ServerLoop::ConnectionMessageFree(UINT message) const {
  if (message < kFirstConnectionMessage || message >= kFirstConnectionMessage + kConnectionMessageCount) return false;
  return SlotFree(message - kFirstConnectionMessage);
}

bool Win32ServerLoop::SlotFree(UINT slot) const { return bySlot_.count(slot) == 0 && coolingSlots_.count(slot) == 0; }

void Win32ServerLoop::Serve(Server& server, HWND window) {
  server_ = &server;
  window_ = window;
  pacingClock_.Start(window);
}

std::optional<SteadyTime> Win32ServerLoop::NextPacingDue() const {
  if (dueOrder_.empty()) return std::nullopt;
  return dueOrder_.begin()->first;
}

bool Win32ServerLoop::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (server_ == nullptr) return false;
  // Nothing may leave a window procedure as an exception.
  try {
    return Dispatch(message, wParam, lParam);
  } catch (...) {
    ReportError(u"", app::kErrorConnectionFault);
    return true;
  }
}

bool Win32ServerLoop::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= kFirstConnectionMessage && message < kFirstConnectionMessage + kConnectionMessageCount) {
    OnConnectionNotification(message - kFirstConnectionMessage, static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                             WSAGETSELECTERROR(lParam));
    PassTheQueue();
    return true;
  }
  switch (message) {
    case kListenerSocketMessage:
      if (static_cast<SOCKET>(wParam) == listener_) {
        OnListenerNotification(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
      }
      return true;
    case kPostedWorkMessage:
      RunPosted(false);
      return true;
    case kSlotSettledMessage:
      OnSlotSettled(static_cast<UINT>(wParam));
      return true;
    case kPacingDueMessage:
      pacingClock_.Arrived();
      OnPacingDue();
      return true;
    case WM_DESTROY:
      // The clock's thread ends with the window, before the loop does (the
      // program destroys its window first): nothing is posted to a window
      // that has gone. The window's own handling goes on.
      pacingClock_.Stop();
      return false;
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
      if (wParam == kAcceptRetryTimerId) {
        KillTimer(window_, kAcceptRetryTimerId);
        acceptRetryArmed_ = false;
        if (listener_ != INVALID_SOCKET) WSAAsyncSelect(listener_, window_, kListenerSocketMessage, kListenerEvents);
        Accept();
        return true;
      }
      if (wParam == kSlotSettleRetryTimerId) {
        KillTimer(window_, kSlotSettleRetryTimerId);
        slotSettleRetryArmed_ = false;
        PostSlotsSettled();
        return true;
      }
      if (wParam == kPacingTimerId) {
        OnPacingDue();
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
  KillTimer(window_, kAcceptRetryTimerId);
  acceptRetryArmed_ = false;
}

bool Win32ServerLoop::OpenListener(std::uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      WSAAsyncSelect(s, window_, kListenerSocketMessage, kListenerEvents) != 0 || listen(s, SOMAXCONN) != 0) {
    closesocket(s);
    return false;
  }
  listener_ = s;
  acceptBackoff_.Succeeded();
  return true;
}

std::optional<UINT> Win32ServerLoop::TakeSlot() {
  // Slots go round, and a closed socket's slot is not taken again while a
  // notification for that socket may still wait in the queue.
  for (UINT tried = 0; tried < slotCount_; ++tried) {
    const UINT slot = nextSlot_ % slotCount_;
    nextSlot_ = (slot + 1) % slotCount_;
    if (SlotFree(slot)) return slot;
  }
  return std::nullopt;
}

// A socket's notifications are messages posted to the window, and once the
// socket is closed no more are posted for it. A message posted to the window
// now therefore comes after every notification of the old socket that may
// still wait: when it arrives, nothing queued can name that socket, and its
// slot can go to a new one (which may well get the same handle value).
//
// Posted work (PostToLoop) cannot stand in for that message: its messages
// are interchangeable, and one posted before the socket's last notifications
// runs all the work gathered by then, this too, ahead of them. Nor can a
// generation count per slot: a notification carries only its message and
// the socket handle, and both repeat.
void Win32ServerLoop::ReturnSlot(UINT slot) {
  bySlot_.erase(slot);
  coolingSlots_.insert(slot);
  unsettledSlots_.push_back(slot);
  PostSlotsSettled();
}

void Win32ServerLoop::PostSlotsSettled() {
  while (!unsettledSlots_.empty()) {
    if (!PostMessageW(window_, kSlotSettledMessage, unsettledSlots_.back(), 0)) break;
    unsettledSlots_.pop_back();
  }
  // The queue is full (a flood of notifications). Posting later still puts
  // the message behind the old socket's: the slot merely cools longer. A
  // timer that cannot be set leaves it to the next slot returned.
  if (unsettledSlots_.empty() || slotSettleRetryArmed_) return;
  slotSettleRetryArmed_ = SetTimer(window_, kSlotSettleRetryTimerId, USER_TIMER_MINIMUM, nullptr) != 0;
}

void Win32ServerLoop::OnSlotSettled(UINT slot) { coolingSlots_.erase(slot); }

void Win32ServerLoop::OnListenerNotification(WORD event, WORD error) {
  if (event != FD_ACCEPT || acceptRetryArmed_) return;
  if (error != 0) {
    // The network failed under the pending connection: that connection is
    // lost, the listener is not. It is tried again shortly.
    AcceptLater();
    return;
  }
  if (Accept() || acceptRetryArmed_ || listener_ == INVALID_SOCKET) return;
  // Nothing was pending: an earlier accept (a pass over the queue, or the
  // notification before this one) took the connection this one stood for.
  // Windows lets the failed accept report the next connection. Wine reports
  // it only after an accept that succeeds, and may send this notification
  // from a readiness it saw before that accept: the next newcomer would wait
  // in the backlog for whatever message of the loop came next. Selecting the
  // listener's notifications again lets either report it; on Windows the
  // call only repeats what the listener already does.
  WSAAsyncSelect(listener_, window_, kListenerSocketMessage, kListenerEvents);
}

void Win32ServerLoop::AcceptLater() {
  if (listener_ == INVALID_SOCKET) return;
  // accept() turns FD_ACCEPT on again even when it fails, so a connection
  // that stays pending would be reported at once, again and again.
  WSAAsyncSelect(listener_, window_, kListenerSocketMessage, kListenerEvents & ~FD_ACCEPT);
  acceptRetryArmed_ =
      SetTimer(window_, kAcceptRetryTimerId, static_cast<UINT>(acceptBackoff_.Failed().count()), nullptr) != 0;
  if (!acceptRetryArmed_) WSAAsyncSelect(listener_, window_, kListenerSocketMessage, kListenerEvents);
}

bool Win32ServerLoop::Accept() {
  if (listener_ == INVALID_SOCKET) return false;
  const SOCKET s = accept(listener_, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return false;  // nothing pending after all
    // The attempt shows in the history. A pending connection that went away
    // is lost alone; a shortage of sockets or buffers passes with time.
    server_->OnListenerAccept(nullptr);
    if (IsShortOfResources(error)) {
      AcceptLater();
      return false;
    }
    return true;
  }
  acceptBackoff_.Succeeded();
  // Whatever can fail comes before admission: to make room, admission may
  // let an idle connection go, and it must not go for a newcomer that then
  // cannot be served. The accepted socket would report to the listener's
  // message; give it its own.
  const std::optional<UINT> slot = TakeSlot();
  if (!slot || WSAAsyncSelect(s, window_, kFirstConnectionMessage + *slot, kConnectionEvents) != 0) {
    closesocket(s);
    // A failed WSAAsyncSelect may still have queued a notification.
    if (slot) ReturnSlot(*slot);
    server_->OnListenerAccept(nullptr);
    return true;
  }
  std::optional<ConnectionLimits::Ticket> ticket = server_->AdmitConnection(PeerOf(s));
  if (!ticket) {
    // Over a bound: closed at once. Its notifications (FD_WRITE comes at
    // once) may wait in the queue, so its slot cools like a closed one's.
    closesocket(s);
    ReturnSlot(*slot);
    return true;
  }
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  auto connection = std::make_shared<Win32Connection>(*this, s, *slot, std::move(*ticket));
  bySlot_[*slot] = connection;
  newcomers_.emplace_back(Now(), connection);
  if (newcomers_.size() > kWatchedNewcomers) newcomers_.pop_front();
  connection->Start();
  return true;
}

void Win32ServerLoop::OnConnectionNotification(UINT slot, SOCKET socket, WORD event, WORD error) {
  const auto found = bySlot_.find(slot);
  if (found == bySlot_.end()) return;  // a notification for a socket already closed
  // Held for the whole notification: the connection may close inside it.
  const std::shared_ptr<Win32Connection> connection = found->second;
  if (connection->Socket() != socket) return;
  switch (event) {
    case FD_WRITE:
      connection->Driver().OnWritable();
      return;
    case FD_CLOSE:
      // The peer closed or reset the connection.
      connection->Driver().OnEndOfStream();
      return;
    case FD_READ:
      if (!connection->Driver().ReadWanted()) return;
      if (error != 0) {
        connection->Driver().OnReceiveFailed(error);
      } else {
        connection->Receive();
      }
      return;
    default:
      return;
  }
}

void Win32ServerLoop::ArmConnectionTimer(UINT slot, std::optional<SteadyTime> at) {
  if (const auto found = dueBySlot_.find(slot); found != dueBySlot_.end()) {
    dueOrder_.erase({found->second, slot});
    dueBySlot_.erase(found);
  }
  if (at) {
    dueBySlot_.emplace(slot, *at);
    dueOrder_.emplace(*at, slot);
  }
  if (!firingDue_) WakePacingClock();
}

void Win32ServerLoop::OnPacingDue() {
  pacingClock_.Fired();
  // The time is read once: what the timers arm while they fire is due later.
  const SteadyTime now = Now();
  if (latenessSink_ != nullptr && !dueOrder_.empty()) latenessSink_->push_back(now - dueOrder_.begin()->first);
  std::vector<UINT> due;
  while (!dueOrder_.empty() && dueOrder_.begin()->first <= now) {
    const UINT slot = dueOrder_.begin()->second;
    dueOrder_.erase(dueOrder_.begin());
    dueBySlot_.erase(slot);
    due.push_back(slot);
  }
  // The clock is armed once, for the earliest of what the timers arm meanwhile;
  // a clock that fired a little early finds nothing due and waits again.
  struct ArmAfterwards {
    Win32ServerLoop& loop;
    ~ArmAfterwards() {
      loop.firingDue_ = false;
      loop.WakePacingClock();
    }
  };
  firingDue_ = true;
  const ArmAfterwards arm{*this};
  for (const UINT slot : due) {
    const auto found = bySlot_.find(slot);
    if (found == bySlot_.end()) continue;  // closed by a timer before it
    // Held for the whole call: the connection may close inside it.
    const std::shared_ptr<Win32Connection> connection = found->second;
    connection->Driver().OnTimer();
    // Hundreds of replies may fall due together.
    PassTheQueue();
  }
}

void Win32ServerLoop::WakePacingClock() { pacingClock_.WakeAt(NextPacingDue()); }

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
  if (PostMessageW(window_, kPostedWorkMessage, 0, 0)) return;
  // The thread's message queue is full (a flood of notifications). The work
  // must not be lost with the message: it would leave a session waiting for
  // ever. On the loop's thread a timer runs it once the queue has drained;
  // another thread tries again for a while, then leaves it to the next
  // message or timer of the loop.
  if (GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId()) {
    ArmPostedWorkTimer();
    return;
  }
  for (int attempt = 0; attempt < 200 && IsWindow(window_); ++attempt) {
    Sleep(10);
    if (PostMessageW(window_, kPostedWorkMessage, 0, 0)) return;
  }
}

void Win32ServerLoop::RunPosted(bool fromTimer) {
  // Window timers and painting come only when no posted message waits. Work
  // posted back to back (the slices of a scan whose client has gone) would
  // hold them off, and with them the pacing of every other session and the
  // window's painting: when they are due, the work waits for them first.
  if (!fromTimer && HIWORD(GetQueueStatus(QS_TIMER | QS_PAINT)) != 0 && DeferPostedWork()) return;
  // The work runs now: whatever the timer stood for is among it.
  if (postedWorkTimerArmed_) {
    KillTimer(window_, kPostedWorkTimerId);
    postedWorkTimerArmed_ = false;
  }
  postedWorkNudged_ = false;
  // Everything that has gathered by now: a message that stood for some of it
  // may have been lost to a full queue. What the work posts meanwhile waits
  // for its own message.
  std::size_t count = 0;
  {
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
    // Hundreds of scans' steps may have gathered.
    PassTheQueue();
  }
}

bool Win32ServerLoop::DeferPostedWork() {
  // A timer that has not come by now is held off by a flood of messages,
  // which may go on for as long as hundreds of peers trickle: the work (scan
  // steps, reads a session asked for) would wait with it, for ever.
  if (postedWorkTimerArmed_) return Now() - postedWorkTimerArmedAt_ < kLongestPostedWorkDeferral;
  return ArmPostedWorkTimer();
}

bool Win32ServerLoop::ArmPostedWorkTimer() {
  if (!postedWorkTimerArmed_) {
    postedWorkTimerArmed_ = SetTimer(window_, kPostedWorkTimerId, USER_TIMER_MINIMUM, nullptr) != 0;
    postedWorkTimerArmedAt_ = Now();
  }
  return postedWorkTimerArmed_;
}

// Every socket's notifications come through the window's one queue, in the
// order they were posted. Hundreds of connections that each trickle a byte
// now and then send them in bursts, which take the loop a good part of a
// second when the system is slow to hand them over (under wine, each is a
// round trip to the wine server). A newcomer's FD_ACCEPT, its first FD_READ
// and the pacing clock's message would each wait behind a burst: so while
// notifications, posted work or due timers are handled back to back, the
// loop itself looks, every few ms, at what is due, at the listener and at
// the newest connections. A queued message whose work was done here finds
// nothing left to do: accept and recv would block, and nothing is due yet.
void Win32ServerLoop::PassTheQueue() {
  const SteadyTime now = Now();
  if (now < nextQueuePass_) return;
  nextQueuePass_ = now + queuePassInterval_;
  // Work that waits for the timers to go first while notifications keep
  // them off: its wait is over. It takes its turn in the queue, not here:
  // a pass may come from inside the firing of due replies.
  if (postedWorkTimerArmed_ && !postedWorkNudged_ && now - postedWorkTimerArmedAt_ >= kLongestPostedWorkDeferral) {
    postedWorkNudged_ = PostMessageW(window_, kPostedWorkMessage, 0, 0) != 0;
  }
  if (!firingDue_ && !dueOrder_.empty() && dueOrder_.begin()->first <= now) OnPacingDue();
  // A few at a time: a flood of connections is still taken in turns with
  // the work of those already served.
  constexpr int kAcceptsPerPass = 4;
  for (int accepted = 0; accepted < kAcceptsPerPass && !acceptRetryArmed_ && Accept(); ++accepted) {
  }
  while (!newcomers_.empty() && now - newcomers_.front().first >= kNewcomerWatch) newcomers_.pop_front();
  std::vector<std::shared_ptr<Win32Connection>> watched;
  for (const auto& newcomer : newcomers_) {
    if (auto connection = newcomer.second.lock()) watched.push_back(std::move(connection));
  }
  // Receive reads only what the session wants now, as its FD_READ would.
  for (const auto& connection : watched) connection->Receive();
}

void Win32ServerLoop::ReportError(const std::u16string& peer, const std::u16string& text) {
  if (reportError_) reportError_(peer, text);
}

}  // namespace velmor::server
