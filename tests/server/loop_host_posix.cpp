#include <future>
#include <thread>

#include "loop_host.h"
#include "server/posix/asio_server_loop.h"

namespace velmor::server::test {

struct LoopHost::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::unique_ptr<AsioServerLoop> loop;
  std::thread thread;
};

LoopHost::LoopHost(ServerServices services, std::chrono::milliseconds inactivityTimeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->loop = std::make_unique<AsioServerLoop>(
      impl_->io, history_, std::move(services),
      [this](const std::u16string& peer, const std::u16string& text) { errors_.push_back(peer + u" " + text); });
  impl_->loop->GetServer().SetInactivityTimeoutForTesting(inactivityTimeout);
  impl_->loop->GetServer().StartListener();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

LoopHost::~LoopHost() {
  std::promise<void> stopped;
  asio::post(impl_->io, [&] {
    impl_->loop.reset();
    stopped.set_value();
  });
  stopped.get_future().wait();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

void LoopHost::Run(const std::function<void(Server&)>& fn) {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    fn(impl_->loop->GetServer());
    done.set_value();
  });
  done.get_future().wait();
}

std::optional<std::uint16_t> LoopHost::ListeningPortOnLoop() { return impl_->loop->ListeningPort(); }

std::size_t LoopHost::OpenConnectionsOnLoop() { return impl_->loop->OpenConnections(); }

}  // namespace velmor::server::test
