#include "server/connection_driver.h"

#include "app/connection_history.h"
#include "server/server.h"
#include "server/session_transport.h"
#include "server/velmor_socket.h"
#include "web/connection_kind.h"

namespace velmor::server {

// The session's view of its connection. It holds the loop's connection while
// the session lives, so that the driver is there for every call.
class ConnectionDriver::Transport final : public SessionTransport {
 public:
  Transport(ConnectionDriver& driver, std::shared_ptr<void> keepAlive)
      : driver_(driver), keepAlive_(std::move(keepAlive)) {}
  ~Transport() override { driver_.Detach(); }
  void SendText(std::string_view bytes, SteadyTime handedAt) override { driver_.SendText(bytes, handedAt); }
  void Send(std::string_view bytes) override { driver_.Send(bytes); }
  std::size_t WaitingTexts() const override { return driver_.WaitingTexts(); }
  // A session let go for the browser front closes nothing: the connection
  // is the front's.
  void Close() override {
    if (driver_.kind_ != Kind::kWeb) driver_.CloseWhenFlushed();
  }
  void ResumeReading() override { driver_.ResumeReading(); }
  std::u16string PeerAddress() const override { return driver_.PeerAddress(); }

 private:
  ConnectionDriver& driver_;
  std::shared_ptr<void> keepAlive_;
};

// The browser front's view of its connection.
class ConnectionDriver::WebHost final : public WebConnection::Host {
 public:
  explicit WebHost(ConnectionDriver& driver) : driver_(driver) {}
  void SendBytes(std::string_view bytes) override { driver_.Send(bytes); }
  bool AllSent() const override { return driver_.queue_.UnsentBytes() == 0 && driver_.queue_.QueuedEntries() == 0; }
  void CloseAfterSent() override { driver_.CloseWhenFlushed(); }
  void WantRequest() override {
    // The answer has gone: the connection's idle time starts now, as a
    // session's does when its command ends.
    driver_.idleSince_ = driver_.io_.Now();
    driver_.ReadIfReady();
    driver_.FollowTurn();
    driver_.ArmForNextDeadline();
  }
  std::u16string PeerAddress() const override { return driver_.PeerAddress(); }
  SteadyTime Now() const override { return driver_.io_.Now(); }
  void Post(std::function<void()> fn) override {
    driver_.io_.Post([&driver = driver_, fn = std::move(fn)] {
      if (driver.socketOpen_ && driver.web_) driver.Guarded(fn);
    });
  }

 private:
  ConnectionDriver& driver_;
};

ConnectionDriver::ConnectionDriver(Server& server, ConnectionIo& io, ConnectionLimits::Ticket ticket)
    : server_(server),
      io_(io),
      ticket_(std::move(ticket)),
      registration_(server.RegisterConnection(*this)),
      openedAt_(io.Now()),
      idleSince_(io.Now()) {}

ConnectionDriver::~ConnectionDriver() = default;

template <class F>
void ConnectionDriver::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    // The session's state is not to be trusted after a fault in the middle
    // of its work: its connection goes, the others are served on.
    server_.ReportError(PeerAddress(), app::kErrorConnectionFault);
    Break();
  }
}

void ConnectionDriver::Start(std::shared_ptr<void> keepAlive) {
  loopConnection_ = keepAlive;
  Guarded([&] {
    idleSince_ = io_.Now();
    session_ = server_.OnListenerAccept(std::make_unique<Transport>(*this, std::move(keepAlive)));
    ReadIfReady();
    ArmForNextDeadline();
  });
}

void ConnectionDriver::OnReceived(std::string_view bytes) {
  readWanted_ = false;
  // A read that completes in the same pass as whatever closed the
  // connection brings a command nobody would take: it is dropped, or it
  // could start an export for a client that has gone.
  if (!Served() || !socketOpen_ || endOfStream_) return;
  Guarded([&] {
    idleSince_ = io_.Now();
    spoke_ = spoke_ || !bytes.empty();
    switch (kind_) {
      case Kind::kUndecided:
        Classify(bytes);
        break;
      case Kind::kSession:
        server_.OnReceive(*session_, 0, bytes);
        break;
      case Kind::kWeb:
        web_->OnReceived(bytes);
        break;
    }
    if (!socketOpen_) return;
    // A command still under way has its connection read again when it is
    // done (ResumeReading).
    ReadIfReady();
    // Only bytes that move the exchange on end the peer's turn: a stray
    // byte now and then keeps it waiting as much as silence does.
    FollowTurn();
    ArmForNextDeadline();
  });
}

void ConnectionDriver::OnReceiveFailed(int errorCode) {
  readWanted_ = false;
  if (!Served() || !socketOpen_ || endOfStream_) return;
  Guarded([&] {
    if (kind_ == Kind::kWeb) return Break();
    // Only while no command is under way: a failed receive stands for a
    // receive, and the session reads nothing in the middle of a command.
    if (session_->ReadyForCommand()) server_.OnReceive(*session_, errorCode, std::nullopt);
    ArmForNextDeadline();
  });
}

void ConnectionDriver::OnEndOfStream() {
  readWanted_ = false;
  if (endOfStream_) return;  // seen by a read and by a watch at once
  endOfStream_ = true;
  // End of stream or a broken connection: a close, and nothing else. As no
  // command, it does not take the inactivity timer from another session.
  if (session_ != nullptr) {
    Guarded([&] { server_.OnClose(*session_); });
  } else if (web_ != nullptr) {
    // A browser that closed its side wants nothing more: what it asked for
    // is not finished for nobody.
    CloseNow();
  } else if (socketOpen_) {
    // Bytes still queued for an ended session can no longer arrive.
    CloseNow();
  }
}

void ConnectionDriver::OnWritable() {
  waitingWritable_ = false;
  Guarded([&] { Pump(true); });
}

void ConnectionDriver::OnTimer() {
  armedAt_.reset();
  Guarded([&] {
    if (kindDecideBy_ && io_.Now() >= *kindDecideBy_ && kind_ == Kind::kUndecided && session_ != nullptr) {
      // The rest of a request line never came: it was a client's after all.
      kindDecideBy_.reset();
      kind_ = Kind::kSession;
      DeliverToSession(std::exchange(firstBytes_, {}));
      if (!socketOpen_) return;
      ReadIfReady();
      FollowTurn();
    }
    Pump(true);
    if (!EnforceTimeouts()) ArmForNextDeadline();
  });
}

std::optional<RoomCandidate> ConnectionDriver::AsRoomCandidate() const {
  if (!socketOpen_ || !Served()) return std::nullopt;
  RoomCandidate candidate;
  candidate.openedAt = openedAt_;
  candidate.silentSince = idleSince_;
  candidate.spoke = spoke_;
  candidate.engaged = HandlerBusy() || HandlerMidExchange() || queue_.QueuedEntries() > 0 || queue_.UnsentBytes() > 0 ||
                      queue_.Closing();
  if (candidate.engaged && WaitingOnPeer()) candidate.waitingOnPeerSince = waitingOnPeerSince_;
  return candidate;
}

bool ConnectionDriver::PeerSpokeUnread() const {
  // Bytes the driver does not read now (a peer that sends on while its
  // replies wait for room) say nothing about whose turn it is.
  return socketOpen_ && readWanted_ && io_.HasUnreadBytes();
}

void ConnectionDriver::LetGoForNewcomer() { Break(); }

void ConnectionDriver::SendText(std::string_view bytes, SteadyTime handedAt) {
  if (!socketOpen_) return;
  if (!queue_.AppendText(bytes, handedAt)) return Break();
  Pump(false);
}

void ConnectionDriver::Send(std::string_view bytes) {
  if (!socketOpen_) return;
  Follow(queue_.SendRaw(bytes, io_.Now(), [this](std::string_view b) { return Write(b); }), false);
}

void ConnectionDriver::CloseWhenFlushed() {
  queue_.Close(io_.Now());
  Pump(false);
}

void ConnectionDriver::ResumeReading() {
  // The command has ended: the connection's idle time starts now.
  idleSince_ = io_.Now();
  ReadIfReady();
  FollowTurn();
  ArmForNextDeadline();
}

std::u16string ConnectionDriver::PeerAddress() const { return socketOpen_ ? io_.PeerAddress() : std::u16string(); }

void ConnectionDriver::Detach() {
  session_ = nullptr;
  if (kind_ != Kind::kWeb) CloseWhenFlushed();
}

void ConnectionDriver::Classify(std::string_view bytes) {
  firstBytes_ += bytes;
  switch (web::ClassifyConnection(firstBytes_)) {
    case web::ConnectionKind::kMaybeHttp:
      // The rest of the line is on its way; the connection is read for it.
      if (!kindDecideBy_) kindDecideBy_ = io_.Now() + kKindWait;
      return;
    case web::ConnectionKind::kHttp:
      if (server_.WebFrontOn()) return BecomeWeb(std::exchange(firstBytes_, {}));
      break;  // the front is off: the session takes it, as it always did
    case web::ConnectionKind::kSession:
      break;
  }
  kindDecideBy_.reset();
  kind_ = Kind::kSession;
  DeliverToSession(std::exchange(firstBytes_, {}));
}

void ConnectionDriver::DeliverToSession(std::string_view bytes) { server_.OnReceive(*session_, 0, bytes); }

void ConnectionDriver::BecomeWeb(std::string bytes) {
  kindDecideBy_.reset();
  kind_ = Kind::kWeb;
  // The front holds the loop's connection as the session did, until the
  // socket closes.
  webKeepAlive_ = loopConnection_.lock();
  webHost_ = std::make_unique<WebHost>(*this);
  web_ = std::make_unique<WebConnection>(server_, *webHost_);
  // The session has seen nothing; it goes without a row or a reply.
  if (session_ != nullptr) server_.HandOverToWeb(*session_);
  web_->OnReceived(bytes);
}

bool ConnectionDriver::HandlerBusy() const {
  if (web_ != nullptr) return web_->Busy();
  return session_ != nullptr && session_->Busy();
}

bool ConnectionDriver::HandlerReady() const {
  if (web_ != nullptr) return web_->ReadyForRequest();
  if (session_ == nullptr) return false;
  // Undecided, the connection is read for the rest of the first line.
  return kind_ == Kind::kUndecided || session_->ReadyForCommand();
}

bool ConnectionDriver::HandlerMidExchange() const {
  return web_ == nullptr && session_ != nullptr && session_->MidExchange();
}

void ConnectionDriver::Pump(bool fromLoop) {
  if (!socketOpen_) return;
  Follow(queue_.Pump(io_.Now(), [this](std::string_view b) { return Write(b); }), fromLoop);
}

OutgoingQueue::Written ConnectionDriver::Write(std::string_view bytes) {
  const OutgoingQueue::Written written = io_.WriteSome(bytes);
  if (written.bytes > 0) {
    stalledSince_.reset();
    // A peer that reads only a trickle does not take its turn by it.
    takenThisTurn_ += written.bytes;
    if (waitingOnPeerSince_ && takenThisTurn_ >= kPeerTurnBytes) {
      waitingOnPeerSince_ = io_.Now();
      takenThisTurn_ = 0;
    }
  } else if (written.wouldBlock && !stalledSince_) {
    stalledSince_ = io_.Now();
  }
  return written;
}

void ConnectionDriver::Follow(const OutgoingQueue::Progress& progress, bool fromLoop) {
  queueWakeAt_ = progress.wakeAt;
  switch (progress.wait) {
    case OutgoingQueue::Wait::Nothing:
    case OutgoingQueue::Wait::Time:
      break;
    case OutgoingQueue::Wait::Writable:
      if (!waitingWritable_) {
        waitingWritable_ = true;
        io_.WaitWritable();
      }
      break;
    case OutgoingQueue::Wait::Close:
      CloseNow();
      return;
    case OutgoingQueue::Wait::Broken:
      Break();
      return;
  }
  if (progress.wait != OutgoingQueue::Wait::Writable) stalledSince_.reset();
  if (fromLoop && progress.released > 0 && session_ != nullptr) server_.OnRepliesSent(*session_);
  // A download goes on once the socket has taken everything before.
  if (fromLoop && web_ != nullptr && progress.wait == OutgoingQueue::Wait::Nothing) web_->OnAllSent();
  if (!socketOpen_) return;
  if (progress.released > 0) ReadIfReady();
  FollowTurn();
  ArmForNextDeadline();
}

void ConnectionDriver::ReadIfReady() {
  if (!socketOpen_ || readWanted_ || !Served() || endOfStream_) return;
  if (queue_.Closing() || !HandlerReady() || queue_.QueuedEntries() >= kReadGate) {
    // Not read now, but a peer that leaves is still noticed: the work it
    // asked for is then dropped instead of done for nobody.
    io_.WatchForEndOfStream();
    return;
  }
  readWanted_ = true;
  io_.ReadOnce();
}

bool ConnectionDriver::WaitingOnPeer() const {
  if (!socketOpen_ || !Served()) return false;
  // Replies the socket does not take wait on the peer, whatever the session
  // is doing (a scan that runs ahead waits for room too).
  if (waitingWritable_) return true;
  // Between the steps of an exchange with nothing left to send: the peer
  // owes the next command. Replies still paced out are the server's turn.
  return HandlerMidExchange() && session_->ReadyForCommand() && queue_.QueuedEntries() == 0;
}

void ConnectionDriver::FollowTurn() {
  if (!WaitingOnPeer()) {
    waitingOnPeerSince_.reset();
    takenThisTurn_ = 0;
  } else if (!waitingOnPeerSince_) {
    waitingOnPeerSince_ = io_.Now();
    takenThisTurn_ = 0;
  }
}

bool ConnectionDriver::EnforceTimeouts() {
  if (!socketOpen_) return false;
  const SteadyTime now = io_.Now();
  const bool stalled = stalledSince_ && now - *stalledSince_ >= kStallTimeout;
  bool idle = Served() && !HandlerBusy() && now - idleSince_ >= kIdleTimeout;
  if (idle && !stalled && PeerSpokeUnread()) {
    // The peer has spoken; a loop behind its work has not read it yet. As
    // far as silence goes, that is a receive.
    idleSince_ = now;
    idle = false;
  }
  if (!stalled && !idle) return false;
  Break();
  return true;
}

std::optional<SteadyTime> ConnectionDriver::NextDeadline() const {
  std::optional<SteadyTime> next = queueWakeAt_;
  const auto consider = [&next](SteadyTime at) {
    if (!next || at < *next) next = at;
  };
  if (stalledSince_) consider(*stalledSince_ + kStallTimeout);
  if (kindDecideBy_) consider(*kindDecideBy_);
  if (Served() && !HandlerBusy()) consider(idleSince_ + kIdleTimeout);
  return next;
}

void ConnectionDriver::ArmForNextDeadline() {
  if (!socketOpen_) return;
  const std::optional<SteadyTime> next = NextDeadline();
  // An earlier wake looks again anyway: the idle deadline moves with every
  // receive, and re-arming each time would cost a system call per command.
  if (!next || (armedAt_ && *armedAt_ <= *next)) return;
  armedAt_ = *next;
  io_.ArmTimer(*next);
}

void ConnectionDriver::Break() {
  CloseNow();
  if (session_ == nullptr) return;
  // The session goes through the loop, not from inside its own send.
  io_.Post([this] {
    if (session_ != nullptr) Guarded([&] { server_.OnClose(*session_); });
  });
}

void ConnectionDriver::CloseNow() {
  if (!socketOpen_) return;
  socketOpen_ = false;
  readWanted_ = false;
  armedAt_.reset();
  io_.CloseSocket();
  // Its place goes to the next connection at once.
  ticket_.reset();
  if (web_ != nullptr) {
    // What the front waits for finds the connection gone; the loop's
    // connection, and this driver with it, go once this call has returned.
    io_.Post([keep = std::move(webKeepAlive_)] {});
  }
}

}  // namespace velmor::server
