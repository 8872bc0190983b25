// The POSIX event loop of the server: standalone Asio on one io_context run
// by the main thread. It owns the listening socket and the inactivity timer
// and turns socket readiness into the server's notifications.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/server.h"

namespace velmor::server {

class AsioServerLoop final : public ServerEnvironment {
 public:
  using ErrorReporter = std::function<void(const std::u16string& peer, const std::u16string& text)>;

  AsioServerLoop(asio::io_context& io, ConnectionHistory& history, ServerServices services,
                 ErrorReporter reportError);
  ~AsioServerLoop() override;

  Server& GetServer() { return server_; }
  // The port the listener is bound to, when there is one.
  std::optional<std::uint16_t> ListeningPort() const;

  // ServerEnvironment
  void CloseListener() override;
  bool OpenListener(std::uint16_t port) override;
  bool StartTimer(std::chrono::milliseconds timeout) override;
  void StopTimer() override;
  void Pause(std::chrono::milliseconds duration) override;
  void ReportError(const std::u16string& peer, const std::u16string& text) override;

 private:
  void AcceptNext();
  void OnAccepted(const asio::error_code& error, asio::ip::tcp::socket socket);
  void WaitForTimer();

  asio::io_context& io_;
  ErrorReporter reportError_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  asio::steady_timer acceptRetry_;
  // The inactivity timer is restarted by every command of every client. Rather
  // than re-arm the system timer each time, the expiry time moves and the one
  // wait that is under way looks again when it ends.
  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> timerDeadline_;
  bool timerWaiting_ = false;
  Server server_;
};

}  // namespace velmor::server
