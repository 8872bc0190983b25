#include "server/posix/asio_server_loop.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "platform/text.h"
#include "server/connection_driver.h"
#include "server/connection_io.h"
#include "server/velmor_socket.h"

namespace velmor::server {
namespace {

using asio::ip::tcp;

std::u16string PeerOf(const tcp::socket& socket) {
  asio::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error || !peer.address().is_v4()) return {};
  return platform::FromUtf8(peer.address().to_v4().to_string());
}

// One accepted connection: its socket and timer, and its driver. Every
// handler holds the connection, and the session's transport holds it too, so
// that it outlives its session while sent bytes are still on their way out.
class AsioConnection final : public ConnectionIo, public std::enable_shared_from_this<AsioConnection> {
 public:
  AsioConnection(tcp::socket socket, Server& server, ConnectionLimits::Ticket ticket,
                 std::shared_ptr<std::size_t> openCount)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        openCount_(std::move(openCount)),
        driver_(server, *this, std::move(ticket)) {
    ++*openCount_;
  }
  ~AsioConnection() override { CloseSocket(); }

  void Start() { driver_.Start(shared_from_this()); }

  // ConnectionIo
  OutgoingQueue::Written WriteSome(std::string_view bytes) override {
    OutgoingQueue::Written written;
    asio::error_code error;
    written.bytes = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      written.wouldBlock = true;
    } else if (error) {
      written.failed = true;
    }
    return written;
  }

  void ArmTimer(SteadyTime at) override {
    timer_.expires_at(at);  // cancels the wait for the earlier time
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->driver_.OnTimer();
    });
  }

  void WaitWritable() override {
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->driver_.OnWritable();
    });
  }

  // One read of at most kMaxReceive bytes per readiness: one receive is one
  // command. After a read that drained the socket, Asio queues the next one
  // without another system call, which keeps a NEXT at three calls.
  void ReadOnce() override {
    socket_.async_read_some(asio::buffer(receiveBuffer_),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t received) {
                              if (error == asio::error::operation_aborted) return;
                              if (error) {
                                self->driver_.OnEndOfStream();
                              } else {
                                self->driver_.OnReceived(std::string_view(self->receiveBuffer_.data(), received));
                              }
                            });
  }

  void WatchForEndOfStream() override {
    if (watching_ || !socket_.is_open()) return;
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& error) {
      self->watching_ = false;
      if (error || !self->socket_.is_open() || self->driver_.ReadWanted()) return;  // a read sees it now
      // A look at what waits, without taking it: nothing at all means the
      // end of the stream; a command that waits is read in its turn.
      char next = 0;
      const ssize_t peeked = ::recv(self->socket_.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        self->driver_.OnEndOfStream();
      } else if (peeked < 0) {
        self->WatchForEndOfStream();  // woken for nothing
      }
    });
  }

  void CloseSocket() override {
    if (!socket_.is_open()) return;
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    --*openCount_;
  }

  void Post(std::function<void()> fn) override {
    asio::post(timer_.get_executor(), [self = shared_from_this(), fn = std::move(fn)] { fn(); });
  }

  SteadyTime Now() const override { return SteadyClock::now(); }
  std::u16string PeerAddress() const override { return PeerOf(socket_); }
  bool HasUnreadBytes() const override {
    asio::error_code error;
    return socket_.available(error) > 0 && !error;
  }

 private:
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<std::size_t> openCount_;
  std::array<char, kMaxReceive> receiveBuffer_{};
  bool watching_ = false;
  ConnectionDriver driver_;
};

// What an accept can fail with. Linux passes errors that concern only the
// pending connection on to accept; a shortage of resources passes with time;
// anything else means that the listening socket itself is unusable.
enum class AcceptFailure { Connection, Resources, Listener };

AcceptFailure Classify(const asio::error_code& error) {
  if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
      error == asio::error::no_memory || error.value() == ENFILE) {
    return AcceptFailure::Resources;
  }
  if (error == asio::error::bad_descriptor || error == asio::error::invalid_argument ||
      error == asio::error::not_socket || error.value() == EFAULT) {
    return AcceptFailure::Listener;
  }
  return AcceptFailure::Connection;
}

}  // namespace

AsioServerLoop::AsioServerLoop(asio::io_context& io, ErrorReporter reportError)
    : io_(io), reportError_(std::move(reportError)), acceptRetry_(io), timer_(io) {}

// The server has gone before: it waited for an export that ran, whose posts
// find no loop once alive_ is gone.
AsioServerLoop::~AsioServerLoop() {
  alive_.reset();
  CloseListener();
}

void AsioServerLoop::Serve(Server& server) { server_ = &server; }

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

void AsioServerLoop::AcceptAfter(std::chrono::milliseconds wait) {
  acceptRetry_.expires_after(wait);
  acceptRetry_.async_wait([this](const asio::error_code& waitError) {
    if (!waitError) AcceptNext();
  });
}

void AsioServerLoop::OnAccepted(const asio::error_code& error, tcp::socket socket) {
  if (error) {
    switch (Classify(error)) {
      case AcceptFailure::Listener:
        server_->OnListenerError();
        return;
      case AcceptFailure::Resources:
        // The connection stays pending and would fail again at once.
        server_->OnListenerAccept(nullptr);
        AcceptAfter(acceptBackoff_.Failed());
        return;
      case AcceptFailure::Connection:
        // That connection is gone; the next one is accepted as usual.
        server_->OnListenerAccept(nullptr);
        AcceptNext();
        return;
    }
  }
  acceptBackoff_.Succeeded();
  std::optional<ConnectionLimits::Ticket> ticket = server_->AdmitConnection(PeerOf(socket));
  if (ticket) {
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<AsioConnection>(std::move(socket), *server_, std::move(*ticket), openConnections_)->Start();
  }
  // Over a bound, the connection is closed at once (the socket goes here).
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
