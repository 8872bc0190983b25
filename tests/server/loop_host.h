// Runs the platform's real server loop on a thread of its own for a test:
// Asio on POSIX, a message-only window with socket notifications and a timer
// on Windows. The test thread talks to it over loopback sockets and looks at
// the server's state through Run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/connection_history.h"
#include "server/server.h"

namespace velmor::server {
#ifdef _WIN32
class Win32ServerLoop;
#endif
}  // namespace velmor::server

namespace velmor::server::test {

class LoopHost {
 public:
  // The listener starts on a port that the system chooses.
  explicit LoopHost(ServerServices services, std::chrono::milliseconds inactivityTimeout = kInactivityTimeout);
#ifdef _WIN32
  // Which clock paces the replies on Windows.
  enum class Pacing { Best, Fallback };
  LoopHost(ServerServices services, Pacing pacing);
#endif
  ~LoopHost();

  std::optional<std::uint16_t> Port();
  // Runs fn on the loop's thread and waits for it.
  void Run(const std::function<void(Server&)>& fn);
  // Connections whose socket the loop still holds open.
  std::size_t OpenConnections();
#ifdef _WIN32
  // A socket notification as the loop's window receives it.
  void Deliver(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
  // The message and socket of each open connection.
  std::vector<std::pair<unsigned, std::uintptr_t>> ConnectionSockets();
  // Runs fn on the loop's thread with the loop itself and waits for it.
  void RunWithLoop(const std::function<void(Win32ServerLoop&)>& fn);
  // Queues a message for the loop's window, as the system posts a socket
  // notification: it is handled after everything queued before it.
  void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
  // Queues fn to run on the loop's thread in its turn among the messages.
  void PostRun(std::function<void()> fn);
  // Ends the run as the program does: the window is destroyed while the
  // loop and its server still exist; then fn runs on the loop's thread, with
  // the window gone. The host is then done with; only its end follows.
  void EndWindowFirst(const std::function<void(Win32ServerLoop&)>& fn);
#endif
  // Errors the loop reported on the desktop side.
  std::vector<std::u16string> Errors();
  std::vector<app::HistoryRow> History();

  struct Impl;

 private:
  // What the loop's server shows; the platform's file keeps the loop and
  // answers these two on the loop's thread.
  std::optional<std::uint16_t> ListeningPortOnLoop();
  std::size_t OpenConnectionsOnLoop();
#ifdef _WIN32
  // Starts the loop's thread and waits until it listens.
  void Begin(ServerServices services, std::chrono::milliseconds inactivityTimeout);
#endif

  // Filled by the loop's thread; read through Run.
  app::ConnectionHistory history_;
  std::vector<std::u16string> errors_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::server::test
