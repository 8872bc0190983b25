// Stand-ins for what surrounds a session: a transport that records what is
// sent, an environment with a manual timer and a pause counter, and catalog
// and export services under the test's control.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/server.h"
#include "server/session_transport.h"

namespace velmor::server::test {

struct Wire {
  std::vector<std::string> sent;  // one entry per send
  bool closed = false;
  std::u16string peer = u"192.0.2.7";
};

class FakeTransport final : public SessionTransport {
 public:
  explicit FakeTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  void Send(std::string_view bytes) override {
    if (!wire_->closed) wire_->sent.emplace_back(bytes);
  }
  void Close() override { wire_->closed = true; }
  std::u16string PeerAddress() const override { return wire_->peer; }

 private:
  std::shared_ptr<Wire> wire_;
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
  void Pause(std::chrono::milliseconds duration) override {
    ++pauses;
    pausedTotal += duration;
  }
  void ReportError(const std::u16string& peer, const std::u16string& text) override {
    errors.push_back(peer + u" " + text);
  }

  bool listening = false;
  std::uint16_t listenedPort = 0;
  bool timerRunning = false;
  int timerStarts = 0;
  std::chrono::milliseconds lastTimeout{0};
  int pauses = 0;
  std::chrono::milliseconds pausedTotal{0};
  std::vector<std::u16string> errors;
};

}  // namespace velmor::server::test
