// Stand-ins for what surrounds a session: a fake clock, a transport that
// keeps the connection's real OutgoingQueue and records what leaves it and
// when, an environment with a manual timer and a queue of posted work, and a
// loop that moves the fake clock from one due time to the next.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/outgoing_queue.h"
#include "server/server.h"
#include "server/session_transport.h"
#include "server/velmor_socket.h"

namespace velmor::server::test {

using namespace std::chrono_literals;

struct FakeClock {
  SteadyTime now = SteadyTime() + std::chrono::hours(1);
};

struct Wire {
  std::vector<std::string> sent;  // one entry per send
  std::vector<SteadyTime> sentAt;
  bool closed = false;    // the session closed the connection
  bool released = false;  // the session is gone (its transport with it)
  int readingResumed = 0;
  std::u16string peer = u"192.0.2.7";
  OutgoingQueue queue;
  std::optional<SteadyTime> wakeAt;
};

class FakeTransport final : public SessionTransport {
 public:
  FakeTransport(std::shared_ptr<Wire> wire, const FakeClock& clock) : wire_(std::move(wire)), clock_(clock) {}
  ~FakeTransport() override { wire_->released = true; }
  void SendText(std::string_view bytes, SteadyTime handedAt) override {
    wire_->queue.AppendText(bytes, handedAt);
    Pump(*wire_, clock_.now);
  }
  void Send(std::string_view bytes) override {
    Follow(*wire_, wire_->queue.SendRaw(bytes, clock_.now, Writer(*wire_, clock_.now)));
  }
  std::size_t WaitingTexts() const override { return wire_->queue.WaitingTexts(); }
  void Close() override {
    wire_->closed = true;
    wire_->queue.Close(clock_.now);
    Pump(*wire_, clock_.now);
  }
  void ResumeReading() override { ++wire_->readingResumed; }
  std::u16string PeerAddress() const override { return wire_->peer; }

  // A socket that takes everything at once; returns how many entries left.
  static std::size_t Pump(Wire& wire, SteadyTime now) { return Follow(wire, wire.queue.Pump(now, Writer(wire, now))); }

 private:
  static OutgoingQueue::Writer Writer(Wire& wire, SteadyTime now) {
    return [&wire, now](std::string_view bytes) {
      wire.sent.emplace_back(bytes);
      wire.sentAt.push_back(now);
      return OutgoingQueue::Written{bytes.size(), false, false};
    };
  }
  static std::size_t Follow(Wire& wire, const OutgoingQueue::Progress& progress) {
    wire.wakeAt = progress.wait == OutgoingQueue::Wait::Time ? progress.wakeAt : std::nullopt;
    return progress.released;
  }

  std::shared_ptr<Wire> wire_;
  const FakeClock& clock_;
};

class FakeEnvironment final : public ServerEnvironment {
 public:
  void CloseListener() override { listening = false; }
  bool OpenListener(std::uint16_t port) override {
    listening = true;
    listenedPort = port;
    return true;
  }
  bool StartTimer(std::chrono::milliseconds timeout) override {
    ++timerStarts;
    timerRunning = true;
    lastTimeout = timeout;
    return true;
  }
  void StopTimer() override { timerRunning = false; }
  SteadyTime Now() const override { return clock.now; }
  void PostToLoop(std::function<void()> fn) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    postedChanged_.notify_all();
  }
  void ReportError(const std::u16string& peer, const std::u16string& text) override {
    errors.push_back(peer + u" " + text);
  }

  // Runs what was posted; false when there was nothing.
  bool RunPosted() {
    bool ran = false;
    for (;;) {
      std::function<void()> fn;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return ran;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ran = true;
    }
  }
  // Waits (for the export worker) until something is posted.
  bool WaitForPosted(std::chrono::seconds limit = 20s) { return WaitForPosted(1, limit); }
  // Waits until count pieces of work wait to run, none of them run: what the
  // worker hands over is held back until it has gone on to later work.
  bool WaitForPosted(std::size_t count, std::chrono::seconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return postedChanged_.wait_for(lock, limit, [this, count] { return posted_.size() >= count; });
  }

  FakeClock clock;
  bool listening = false;
  std::uint16_t listenedPort = 0;
  bool timerRunning = false;
  int timerStarts = 0;
  std::chrono::milliseconds lastTimeout{0};
  std::vector<std::u16string> errors;

 private:
  std::mutex mutex_;
  std::condition_variable postedChanged_;
  std::deque<std::function<void()>> posted_;
};

// The connections of a test and the loop that serves them on the fake clock.
class FakeLoop {
 public:
  FakeLoop(FakeEnvironment& environment, Server& server) : environment_(environment), server_(server) {}

  struct Client {
    std::shared_ptr<Wire> wire;
    CVelmorSocket* session;  // valid while !wire->released
  };

  Client Connect() {
    auto wire = std::make_shared<Wire>();
    CVelmorSocket* session = server_.OnListenerAccept(std::make_unique<FakeTransport>(wire, environment_.clock));
    clients_.push_back({wire, session});
    return clients_.back();
  }

  // Serves until nothing is due any more: posted work runs, the clock moves
  // to the next due reply, waiting exports are waited for. stopWhen, when
  // given, is asked after every step.
  void Settle(const std::function<bool()>& stopWhen = {}) {
    for (int step = 0; step < 1000000; ++step) {
      if (stopWhen && stopWhen()) return;
      if (environment_.RunPosted()) continue;
      std::optional<SteadyTime> next;
      for (const Client& client : clients_) {
        if (client.wire->wakeAt && (!next || *client.wire->wakeAt < *next)) next = client.wire->wakeAt;
      }
      if (next) {
        environment_.clock.now = std::max(environment_.clock.now, *next);
        for (const Client& client : clients_) {
          if (!client.wire->wakeAt || *client.wire->wakeAt > environment_.clock.now) continue;
          const std::size_t released = FakeTransport::Pump(*client.wire, environment_.clock.now);
          if (released > 0 && !client.wire->released) server_.OnRepliesSent(*client.session);
        }
        continue;
      }
      const bool exporting = std::any_of(clients_.begin(), clients_.end(), [](const Client& client) {
        return !client.wire->released && client.session->Busy();
      });
      if (!exporting || !environment_.WaitForPosted()) return;
    }
  }

  // One receive with the command, then everything it leads to; what the
  // server sent for it.
  std::vector<std::string> Send(Client& client, std::string_view bytes) {
    const std::size_t before = client.wire->sent.size();
    server_.OnReceive(*client.session, 0, bytes);
    Settle();
    return {client.wire->sent.begin() + static_cast<std::ptrdiff_t>(before), client.wire->sent.end()};
  }

 private:
  FakeEnvironment& environment_;
  Server& server_;
  std::vector<Client> clients_;
};

}  // namespace velmor::server::test
