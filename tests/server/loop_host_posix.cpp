/*
 * Drives an Asio server loop on a thread of its own and lets a test reach it through posted
 * handlers. The constructor builds loop, server and listener on the calling thread before the
 * loop's thread starts. After that Run carries work across and waits for it.
 */
#include <future>
#include <optional>
#include <thread>

#include "loop_host.h"
#include "server/posix/asio_server_loop.h"

namespace velmor::server::test {

// The loop and the server made on it, as the program makes them; the server
// goes first.
struct Served {
  Served(asio::io_context& io, app::ConnectionHistory& history, ServerServices services,
         AsioServerLoop::ErrorReporter reportError)
      : loop(io, std::move(reportError)), server(loop, history, std::move(services)) {
    loop.Serve(server);
  }
  AsioServerLoop loop;
  Server server;
};

struct LoopHost::Impl {
  asio::io_context io;
  // Keeps run() from returning while no operation is pending; handlers posted after such a return
  // would never run.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::optional<Served> served;
  std::thread thread;
};

LoopHost::LoopHost(ServerServices services, std::chrono::milliseconds inactivityTimeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->served.emplace(
      impl_->io, history_, std::move(services),
      [this](const std::u16string& peer, const std::u16string& text) { errors_.push_back(peer + u" " + text); });
  impl_->served->server.SetInactivityTimeoutForTesting(inactivityTimeout);
  impl_->served->server.StartListener();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The server ends on the loop's thread, so no other handler runs meanwhile. Stopping earlier could
// leave this handler unrun and the wait endless.
LoopHost::~LoopHost() {
  std::promise<void> stopped;
  asio::post(impl_->io, [&] {
    impl_->served.reset();
    stopped.set_value();
  });
  stopped.get_future().wait();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

// Must not be called on the loop's thread: it would wait for a handler that it holds up itself.
void LoopHost::Run(const std::function<void(Server&)>& fn) {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    fn(impl_->served->server);
    done.set_value();
  });
  done.get_future().wait();
}

std::optional<std::uint16_t> LoopHost::ListeningPortOnLoop() { return impl_->served->loop.ListeningPort(); }

std::size_t LoopHost::OpenConnectionsOnLoop() { return impl_->served->loop.OpenConnections(); }

}  // namespace velmor::server::test
