// A stand-in server for one connection that plays a script: it waits for each
// command the client must send and sends exactly the pieces written, in their
// order. Between two commands the client cannot have read what comes after
// the first, so a piece sent after a command reaches the client in a receive
// of its own, whatever the scheduler does: the script, not timing, decides
// where the client's input is cut.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.h"

namespace velmor::test {

struct ScriptStep {
  enum class Kind { kAwait, kSend, kAwaitClose } kind;
  std::string bytes;  // the command awaited, or the bytes to send
};

// The client sends exactly this command next.
inline ScriptStep Await(std::string command) { return {ScriptStep::Kind::kAwait, std::move(command)}; }
// One send of these bytes.
inline ScriptStep Send(std::string bytes) { return {ScriptStep::Kind::kSend, std::move(bytes)}; }
// The client closes the connection without sending anything more.
inline ScriptStep AwaitClose() { return {ScriptStep::Kind::kAwaitClose, {}}; }

class StandInServer {
 public:
  // After the last step the server closes the connection.
  explicit StandInServer(std::vector<ScriptStep> script) : script_(std::move(script)) {
    thread_ = std::thread([this] { Play(); });
  }
  ~StandInServer() { Finish(); }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::uint16_t Port() const { return listener_.Port(); }

  // Waits until the script has been played; then says where the client left
  // it, or is empty when the client did all the script expects.
  const std::string& Deviation() {
    Finish();
    return deviation_;
  }

 private:
  // A guard against a client that hangs, not a measure: the steps themselves
  // never depend on time.
  static constexpr int kPatienceMilliseconds = 60000;

  void Finish() {
    if (!thread_.joinable()) return;
    listener_.Shutdown();
    thread_.join();
  }

  // Up to size bytes of what the client sends: empty at its close,
  // std::nullopt when it neither sends nor closes.
  static std::optional<std::string> ReceiveUpTo(int s, std::size_t size) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, kPatienceMilliseconds) <= 0) return std::nullopt;
    std::string bytes(size, '\0');
    const ssize_t n = ::recv(s, bytes.data(), size, 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

  void Play() {
    const int s = listener_.Accept();
    if (s < 0) {
      deviation_ = "no client came";
      return;
    }
    // Each piece leaves when it is sent, as the server's replies do.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (std::size_t i = 0; i < script_.size() && deviation_.empty(); ++i) {
      const ScriptStep& step = script_[i];
      const std::string where = "step " + std::to_string(i) + ": ";
      switch (step.kind) {
        case ScriptStep::Kind::kSend:
          ::send(s, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
          break;
        case ScriptStep::Kind::kAwait: {
          std::string command;
          while (command.size() < step.bytes.size()) {
            const std::optional<std::string> more = ReceiveUpTo(s, step.bytes.size() - command.size());
            if (!more || more->empty()) break;
            command += *more;
          }
          if (command != step.bytes) deviation_ = where + "awaited " + step.bytes + ", got \"" + command + "\"";
          break;
        }
        case ScriptStep::Kind::kAwaitClose: {
          const std::optional<std::string> more = ReceiveUpTo(s, 4096);
          if (!more) deviation_ = where + "awaited the close, the client stayed";
          if (more && !more->empty()) deviation_ = where + "awaited the close, got \"" + *more + "\"";
          break;
        }
      }
    }
    ::close(s);
  }

  std::vector<ScriptStep> script_;
  std::string deviation_;
  LoopbackListener listener_{1};
  std::thread thread_;
};

}  // namespace velmor::test
