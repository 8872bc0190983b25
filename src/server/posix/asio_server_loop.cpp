#include "server/posix/asio_server_loop.h"

#include <array>
#include <deque>
#include <thread>

#include "platform/text.h"
#include "server/velmor_socket.h"

namespace velmor::server {
namespace {

using asio::ip::tcp;

// A client that keeps asking without reading would make the server hold its
// replies without end; past this much unsent data the connection is dropped.
constexpr std::size_t kMaxUnsentBytes = 16u << 20;

// One accepted connection. It outlives its session while sent bytes are still
// on their way out, so that closing after the last reply loses nothing.
class AsioConnection : public std::enable_shared_from_this<AsioConnection> {
 public:
  AsioConnection(tcp::socket socket, Server& server) : socket_(std::move(socket)), server_(server) {}

  void Attach(CVelmorSocket* session) { session_ = session; }
  // The session is gone: nothing more is delivered to it.
  void Detach() {
    session_ = nullptr;
    CloseWhenFlushed();
  }

  // One read of at most kMaxReceive bytes per readiness: one receive is one
  // command. After a read that drained the socket, Asio queues the next one
  // without another system call, which keeps a NEXT at three calls.
  void StartReading() {
    if (!socket_.is_open()) return;
    socket_.async_read_some(asio::buffer(receiveBuffer_),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t received) {
                              self->OnRead(error, received);
                            });
  }

  void Send(std::string_view bytes) {
    if (broken_ || closing_ || !socket_.is_open() || bytes.empty()) return;
    if (pending_.empty()) {
      // Most replies fit the socket's buffer at once; only the rest waits.
      asio::error_code error;
      const std::size_t written = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), error);
      if (error && error != asio::error::would_block && error != asio::error::try_again) {
        Break();
        return;
      }
      bytes.remove_prefix(written);
      if (bytes.empty()) return;
    }
    unsent_ += bytes.size();
    if (unsent_ > kMaxUnsentBytes) {
      Break();
      return;
    }
    pending_.emplace_back(bytes);
    if (pending_.size() == 1) WriteNext();
  }

  void CloseWhenFlushed() {
    closing_ = true;
    if (pending_.empty()) CloseNow();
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
    CVelmorSocket& session = *session_;
    if (error) {
      // End of stream or a broken connection: the session cannot be served
      // any more and is released.
      server_.OnReceive(session, 0, error == asio::error::eof ? std::optional<std::string_view>(std::string_view())
                                                              : std::nullopt);
      if (session_ != nullptr) server_.OnClose(session);
      return;
    }
    server_.OnReceive(session, 0, std::string_view(receiveBuffer_.data(), received));
    if (session_ != nullptr) StartReading();
  }

  void WriteNext() {
    asio::async_write(socket_, asio::buffer(pending_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        self->OnWritten(error);
                      });
  }

  void OnWritten(const asio::error_code& error) {
    if (pending_.empty()) return;  // broken meanwhile
    unsent_ -= pending_.front().size();
    pending_.pop_front();
    if (error) {
      Break();
      return;
    }
    if (!pending_.empty()) WriteNext();
    else if (closing_) CloseNow();
  }

  void Break() {
    broken_ = true;
    pending_.clear();
    unsent_ = 0;
    CloseNow();
    if (session_ != nullptr) {
      // Let the session go through the loop, not from inside its own send.
      asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->session_ != nullptr) self->server_.OnClose(*self->session_);
      });
    }
  }

  void CloseNow() {
    asio::error_code ignored;
    if (!socket_.is_open()) return;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  Server& server_;
  CVelmorSocket* session_ = nullptr;
  std::array<char, kMaxReceive> receiveBuffer_{};
  std::deque<std::string> pending_;
  std::size_t unsent_ = 0;
  bool closing_ = false;
  bool broken_ = false;
};

class AsioTransport final : public SessionTransport {
 public:
  explicit AsioTransport(std::shared_ptr<AsioConnection> connection) : connection_(std::move(connection)) {}
  ~AsioTransport() override { connection_->Detach(); }
  void Send(std::string_view bytes) override { connection_->Send(bytes); }
  void Close() override { connection_->CloseWhenFlushed(); }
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
      server_(*this, history, std::move(services)) {}

AsioServerLoop::~AsioServerLoop() { CloseListener(); }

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
      server_.OnListenerError();
      return;
    }
    server_.OnListenerAccept(nullptr);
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
  auto connection = std::make_shared<AsioConnection>(std::move(socket), server_);
  CVelmorSocket* session = server_.OnListenerAccept(std::make_unique<AsioTransport>(connection));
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
    server_.OnInactivityTimer();
  });
}

void AsioServerLoop::Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void AsioServerLoop::ReportError(const std::u16string& peer, const std::u16string& text) {
  if (reportError_) reportError_(peer, text);
}

}  // namespace velmor::server
