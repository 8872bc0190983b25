// The POSIX event loop of the server: standalone Asio on one io_context run
// by the main thread. It owns the listening socket and the inactivity timer,
// and makes the system calls of each connection for its ConnectionDriver.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/accept_backoff.h"
#include "server/server.h"

namespace velmor::server {

class AsioServerLoop final : public ServerEnvironment {
 public:
  using ErrorReporter = std::function<void(const std::u16string& peer, const std::u16string& text)>;

  AsioServerLoop(asio::io_context& io, ErrorReporter reportError);
  ~AsioServerLoop() override;
  AsioServerLoop(const AsioServerLoop&) = delete;
  AsioServerLoop& operator=(const AsioServerLoop&) = delete;

  // From now on connections and the inactivity timer are handed to server,
  // which is made on this loop (its ServerEnvironment) and goes before it.
  void Serve(Server& server);
  // The port the listener is bound to, when there is one.
  std::optional<std::uint16_t> ListeningPort() const;
  // Connections whose socket is still open (sessions, and connections still
  // sending after their session ended).
  std::size_t OpenConnections() const { return *openConnections_; }

  // ServerEnvironment
  void CloseListener() override;
  bool OpenListener(std::uint16_t port) override;
  bool StartTimer(std::chrono::milliseconds timeout) override;
  void StopTimer() override;
  SteadyTime Now() const override;
  void PostToLoop(std::function<void()> fn) override;
  void ReportError(const std::u16string& peer, const std::u16string& text) override;

 private:
  void AcceptNext();
  void OnAccepted(const asio::error_code& error, asio::ip::tcp::socket socket);
  void AcceptAfter(std::chrono::milliseconds wait);
  void WaitForTimer();

  asio::io_context& io_;
  ErrorReporter reportError_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  asio::steady_timer acceptRetry_;
  AcceptBackoff acceptBackoff_;
  // The inactivity timer is restarted by every command of every client. Rather
  // than re-arm the system timer each time, the expiry time moves and the one
  // wait that is under way looks again when it ends.
  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> timerDeadline_;
  bool timerWaiting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<std::size_t> openConnections_ = std::make_shared<std::size_t>(0);
  Server* server_ = nullptr;
};

}  // namespace velmor::server
