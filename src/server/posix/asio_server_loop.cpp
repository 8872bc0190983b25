#include "server/posix/asio_server_loop.h"

#include <array>

#include "platform/text.h"
#include "server/velmor_socket.h"

namespace velmor::server {
namespace {

using asio::ip::tcp;

// One accepted connection. It outlives its session while sent bytes are still
// on their way out, so that closing after the last reply loses nothing.
class AsioConnection : public std::enable_shared_from_this<AsioConnection> {
 public:
  AsioConnection(tcp::socket socket, Server& server, std::shared_ptr<std::size_t> openCount)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server), openCount_(std::move(openCount)) {
    ++*openCount_;
  }

  void Attach(CVelmorSocket* session) { session_ = session; }
  // The session is gone: nothing more is delivered to it.
  void Detach() {
    session_ = nullptr;
    Close();
  }

  // One read of at most kMaxReceive bytes per readiness: one receive is one
  // command. After a read that drained the socket, Asio queues the next one
  // without another system call, which keeps a NEXT at three calls.
  void StartReading() {
    if (reading_ || !socket_.is_open() || session_ == nullptr) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(receiveBuffer_),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t received) {
                              self->reading_ = false;
                              self->OnRead(error, received);
                            });
  }

  void SendText(std::string_view bytes, SteadyTime handedAt) {
    if (!socket_.is_open()) return;
    if (!queue_.AppendText(bytes, handedAt)) return Break();
    Pump(false);
  }
  void Send(std::string_view bytes) {
    if (!socket_.is_open()) return;
    Follow(queue_.SendRaw(bytes, SteadyClock::now(), writer_), false);
  }
  std::size_t WaitingTexts() const { return queue_.WaitingTexts(); }

  void Close() {
    queue_.Close(SteadyClock::now());
    Pump(false);
  }

  std::u16string PeerAddress() const {
    asio::error_code error;
    const tcp::endpoint peer = socket_.remote_endpoint(error);
    if (error || !peer.address().is_v4()) return {};
    return FromUtf8(peer.address().to_v4().to_string());
  }

 private:
  void OnRead(const asio::error_code& error, std::size_t received) {
    if (session_ == nullptr || error == asio::error::operation_aborted) return;
    if (error) {
      // End of stream or a broken connection: a close, and nothing else. As
      // no command, it does not take the inactivity timer from another session.
      server_.OnClose(*session_);
      return;
    }
    CVelmorSocket& session = *session_;
    server_.OnReceive(session, 0, std::string_view(receiveBuffer_.data(), received));
    // A command still under way has its connection read again when it is
    // done (ResumeReading).
    if (session_ != nullptr && session.ReadyForCommand()) StartReading();
  }

  // Lets out what the queue allows now. fromLoop: called by the timer or by
  // the socket becoming writable, not from inside the session; only then is
  // the session told that replies have left, so that it never runs inside
  // its own send.
  void Pump(bool fromLoop) {
    if (!socket_.is_open()) return;
    Follow(queue_.Pump(SteadyClock::now(), writer_), fromLoop);
  }

  // Waits for what the queue waits for.
  void Follow(const OutgoingQueue::Progress& progress, bool fromLoop) {
    switch (progress.wait) {
      case OutgoingQueue::Wait::Nothing:
        break;
      case OutgoingQueue::Wait::Time:
        ArmTimer(*progress.wakeAt);
        break;
      case OutgoingQueue::Wait::Writable:
        WaitWritable();
        if (progress.wakeAt) ArmTimer(*progress.wakeAt);
        break;
      case OutgoingQueue::Wait::Close:
        CloseNow();
        return;
      case OutgoingQueue::Wait::Broken:
        Break();
        return;
    }
    if (fromLoop && progress.released > 0 && session_ != nullptr) server_.OnRepliesSent(*session_);
  }

  void ArmTimer(SteadyTime at) {
    if (timerArmed_ && armedAt_ <= at) return;  // an earlier wake looks again anyway
    timerArmed_ = true;
    armedAt_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), at](const asio::error_code& error) {
      if (error == asio::error::operation_aborted) return;
      if (self->armedAt_ == at) self->timerArmed_ = false;
      self->Pump(true);
    });
  }

  void WaitWritable() {
    if (waitingWritable_) return;
    waitingWritable_ = true;
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const asio::error_code& error) {
      self->waitingWritable_ = false;
      if (error) return;
      self->Pump(true);
    });
  }

  void Break() {
    CloseNow();
    if (session_ != nullptr) {
      // Let the session go through the loop, not from inside its own send.
      asio::post(timer_.get_executor(), [self = shared_from_this()] {
        if (self->session_ != nullptr) self->server_.OnClose(*self->session_);
      });
    }
  }

  void CloseNow() {
    asio::error_code ignored;
    timer_.cancel();
    timerArmed_ = false;
    if (!socket_.is_open()) return;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    --*openCount_;
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Server& server_;
  std::shared_ptr<std::size_t> openCount_;
  CVelmorSocket* session_ = nullptr;
  std::array<char, kMaxReceive> receiveBuffer_{};
  OutgoingQueue queue_;
  const OutgoingQueue::Writer writer_ = [this](std::string_view bytes) {
    OutgoingQueue::Written written;
    asio::error_code error;
    written.bytes = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      written.wouldBlock = true;
    } else if (error) {
      written.failed = true;
    }
    return written;
  };
  bool reading_ = false;
  bool waitingWritable_ = false;
  bool timerArmed_ = false;
  SteadyTime armedAt_{};
};

class AsioTransport final : public SessionTransport {
 public:
  explicit AsioTransport(std::shared_ptr<AsioConnection> connection) : connection_(std::move(connection)) {}
  ~AsioTransport() override { connection_->Detach(); }
  void SendText(std::string_view bytes, SteadyTime handedAt) override { connection_->SendText(bytes, handedAt); }
  void Send(std::string_view bytes) override { connection_->Send(bytes); }
  std::size_t WaitingTexts() const override { return connection_->WaitingTexts(); }
  void Close() override { connection_->Close(); }
  void ResumeReading() override { connection_->StartReading(); }
  std::u16string PeerAddress() const override { return connection_->PeerAddress(); }

 private:
  std::shared_ptr<AsioConnection> connection_;
};

// Errors that concern only the connection being accepted, or a passing
// shortage of resources: the listener stays.
bool IsPendingConnectionError(const asio::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error.value() == ENFILE || error.value() == EPROTO ||
         error.value() == EPERM;
}

}  // namespace

AsioServerLoop::AsioServerLoop(asio::io_context& io, ConnectionHistory& history, ServerServices services,
                               ErrorReporter reportError)
    : io_(io),
      reportError_(std::move(reportError)),
      acceptRetry_(io),
      timer_(io),
      server_(std::make_unique<Server>(*this, history, std::move(services))) {}

AsioServerLoop::~AsioServerLoop() {
  // The server first: it waits for an export that runs, which may still post.
  server_.reset();
  alive_.reset();
  CloseListener();
}

std::optional<std::uint16_t> AsioServerLoop::ListeningPort() const {
  if (!acceptor_ || !acceptor_->is_open()) return std::nullopt;
  asio::error_code error;
  const auto endpoint = acceptor_->local_endpoint(error);
  if (error) return std::nullopt;
  return endpoint.port();
}

void AsioServerLoop::CloseListener() {
  acceptRetry_.cancel();
  if (acceptor_) {
    asio::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
  }
}

bool AsioServerLoop::OpenListener(std::uint16_t port) {
  auto acceptor = std::make_unique<tcp::acceptor>(io_);
  asio::error_code error;
  acceptor->open(tcp::v4(), error);
  if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor->bind(tcp::endpoint(asio::ip::address_v4::any(), port), error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) return false;
  acceptor_ = std::move(acceptor);
  AcceptNext();
  return true;
}

void AsioServerLoop::AcceptNext() {
  if (!acceptor_) return;
  acceptor_->async_accept([this, acceptor = acceptor_.get()](const asio::error_code& error, tcp::socket socket) {
    // A handler of a listener that has since been closed or replaced.
    if (error == asio::error::operation_aborted || acceptor != acceptor_.get()) return;
    OnAccepted(error, std::move(socket));
  });
}

void AsioServerLoop::OnAccepted(const asio::error_code& error, tcp::socket socket) {
  if (error) {
    if (!IsPendingConnectionError(error)) {
      server_->OnListenerError();
      return;
    }
    server_->OnListenerAccept(nullptr);
    // Out of descriptors the same connection keeps failing: give the process
    // a moment instead of spinning.
    acceptRetry_.expires_after(std::chrono::milliseconds(error == asio::error::no_descriptors ? 1000 : 0));
    acceptRetry_.async_wait([this](const asio::error_code& waitError) {
      if (!waitError) AcceptNext();
    });
    return;
  }
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<AsioConnection>(std::move(socket), *server_, openConnections_);
  CVelmorSocket* session = server_->OnListenerAccept(std::make_unique<AsioTransport>(connection));
  connection->Attach(session);
  connection->StartReading();
  AcceptNext();
}

bool AsioServerLoop::StartTimer(std::chrono::milliseconds timeout) {
  timerDeadline_ = std::chrono::steady_clock::now() + timeout;
  if (!timerWaiting_) WaitForTimer();
  return true;
}

void AsioServerLoop::StopTimer() { timerDeadline_.reset(); }

void AsioServerLoop::WaitForTimer() {
  timerWaiting_ = true;
  timer_.expires_at(*timerDeadline_);
  timer_.async_wait([this](const asio::error_code& error) {
    // Cancelled only when the loop itself goes: touch nothing of it then.
    if (error) return;
    timerWaiting_ = false;
    if (!timerDeadline_) return;
    if (std::chrono::steady_clock::now() < *timerDeadline_) {
      WaitForTimer();  // restarted meanwhile: wait for the rest
      return;
    }
    timerDeadline_.reset();
    server_->OnInactivityTimer();
  });
}

SteadyTime AsioServerLoop::Now() const { return SteadyClock::now(); }

void AsioServerLoop::PostToLoop(std::function<void()> fn) {
  // What comes after the loop is gone finds no loop and does nothing.
  asio::post(io_, [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

void AsioServerLoop::ReportError(const std::u16string& peer, const std::u16string& text) {
  if (reportError_) reportError_(peer, text);
}

}  // namespace velmor::server
