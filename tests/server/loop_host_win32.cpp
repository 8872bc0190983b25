/*
 * Drives a window-message server loop on a thread of its own and lets a test reach it through that
 * window. Begin starts the thread, which creates the window, builds loop and server, opens the
 * listener and only then lets the constructor return. Run sends a message and waits, while Post
 * and PostRun queue theirs and return at once. WindowProc runs the work meant for the test host
 * and offers the remaining messages to the server loop. A quit message ends the thread, which
 * takes down the server and the window itself.
 */
#include <winsock2.h>
#include <windows.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "loop_host.h"
#include "server/win32/win32_server_loop.h"
#include "support/test_client.h"

namespace velmor::server::test {

namespace {
// lParam points to a function the sender still owns; SendMessageW keeps the sender waiting until
// it has run.
constexpr UINT kRunMessage = WM_APP + 0x200;
// lParam: a std::function<void()> made with new, run and deleted.
constexpr UINT kPostedRunMessage = WM_APP + 0x201;
}  // namespace

// The loop and the server made on it, as the program makes them; the server
// goes first.
struct Served {
  Served(app::ConnectionHistory& history, ServerServices services, Win32ServerLoop::ErrorReporter reportError,
         PacingClock::Choice pacing)
      : loop(std::move(reportError), pacing), server(loop, history, std::move(services)) {}
  Win32ServerLoop loop;
  Server server;
};

struct LoopHost::Impl {
  std::thread thread;
  HWND window = nullptr;
  std::optional<Served> served;
  PacingClock::Choice pacing = PacingClock::Choice::Best;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until Begin stores the pointer, so the messages sent during window creation go to
    // DefWindowProcW.
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (impl != nullptr) {
      if (message == kRunMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
      }
      if (message == kPostedRunMessage) {
        // Takes ownership before the call, so the function is deleted however the call ends.
        const std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
        (*fn)();
        return 0;
      }
      // served is empty before the loop is made and after it is reset, and messages still arrive
      // then, such as those of DestroyWindow.
      if (impl->served && impl->served->loop.HandleMessage(message, wParam, lParam)) return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
};

LoopHost::LoopHost(ServerServices services, Pacing pacing) : impl_(std::make_unique<Impl>()) {
  // Set before Begin, because the new thread reads it when it builds the loop.
  impl_->pacing = pacing == Pacing::Fallback ? PacingClock::Choice::Fallback : PacingClock::Choice::Best;
  Begin(std::move(services), kInactivityTimeout);
}

LoopHost::LoopHost(ServerServices services, std::chrono::milliseconds inactivityTimeout)
    : impl_(std::make_unique<Impl>()) {
  Begin(std::move(services), inactivityTimeout);
}

void LoopHost::Begin(ServerServices services, std::chrono::milliseconds inactivityTimeout) {
  velmor::test::StartSocketLayer();
  std::promise<void> ready;
  impl_->thread = std::thread([this, &ready, services = std::move(services), inactivityTimeout]() mutable {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Impl::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VelmorTestLoopHost";
    RegisterClassW(&windowClass);  // a second registration fails harmlessly
    // A message-only window: it receives socket and timer messages, nothing shows.
    impl_->window = CreateWindowExW(0, L"VelmorTestLoopHost", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    // Must come before the listener starts, or WindowProc could not pass its notifications to the
    // loop.
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    impl_->served.emplace(
        history_, std::move(services),
        [this](const std::u16string& peer, const std::u16string& text) { errors_.push_back(peer + u" " + text); },
        impl_->pacing);
    impl_->served->loop.Serve(impl_->served->server, impl_->window);
    impl_->served->server.SetInactivityTimeoutForTesting(inactivityTimeout);
    impl_->served->server.StartListener();
    // From here the test thread may read window and served, both written by this thread; ready is
    // captured by reference and lives because Begin waits for it.
    ready.set_value();
    MSG message;
    // Ends on WM_QUIT (0) and on an error (-1). The null window filter also lets through messages
    // of the thread itself, such as timers set without a window.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Done here because a window can be destroyed only by the thread that created it. After
    // EndWindowFirst the window is gone already.
    impl_->served.reset();
    if (IsWindow(impl_->window)) DestroyWindow(impl_->window);
  });
  ready.get_future().wait();
}

// PostQuitMessage acts on the calling thread's queue, so it has to go through Run.
LoopHost::~LoopHost() {
  // After EndWindowFirst the window is gone and its thread ending already.
  if (IsWindow(impl_->window)) Run([](Server&) { PostQuitMessage(0); });
  impl_->thread.join();
}

void LoopHost::EndWindowFirst(const std::function<void(Win32ServerLoop&)>& fn) {
  Run([&](Server&) {
    // From inside one of its own messages, as a window closes on WM_CLOSE.
    DestroyWindow(impl_->window);
    fn(impl_->served->loop);
    PostQuitMessage(0);
  });
}

// A sent message is handled ahead of those already posted, so fn does not wait its turn in the
// queue; PostRun does. Called on the loop's own thread, it runs fn directly.
void LoopHost::Run(const std::function<void(Server&)>& fn) {
  const std::function<void()> call = [&] { fn(impl_->served->server); };
  SendMessageW(impl_->window, kRunMessage, 0, reinterpret_cast<LPARAM>(&call));
}

std::optional<std::uint16_t> LoopHost::ListeningPortOnLoop() { return impl_->served->loop.ListeningPort(); }

std::size_t LoopHost::OpenConnectionsOnLoop() { return impl_->served->loop.OpenConnections(); }

void LoopHost::Deliver(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  Run([&](Server&) {
    impl_->served->loop.HandleMessage(message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
  });
}

std::vector<std::pair<unsigned, std::uintptr_t>> LoopHost::ConnectionSockets() {
  std::vector<std::pair<unsigned, std::uintptr_t>> sockets;
  Run([&](Server&) {
    // Copied on the loop's thread, so the caller gets a snapshot that later connections do not
    // change.
    for (const auto& [message, socket] : impl_->served->loop.ConnectionSockets()) {
      sockets.emplace_back(message, static_cast<std::uintptr_t>(socket));
    }
  });
  return sockets;
}

void LoopHost::RunWithLoop(const std::function<void(Win32ServerLoop&)>& fn) {
  Run([&](Server&) { fn(impl_->served->loop); });
}

void LoopHost::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  PostMessageW(impl_->window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

void LoopHost::PostRun(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  // Ownership passes to WindowProc only if the message was queued; otherwise fn is destroyed
  // unrun. The loop may have deleted the function before release() is reached, which touches the
  // pointer alone.
  if (PostMessageW(impl_->window, kPostedRunMessage, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

}  // namespace velmor::server::test
