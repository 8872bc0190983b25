// The client's side of the protocol over one TCP connection: commands go out
// in the host code page (932), replies come back as they were sent. The
// protocol has no framing, so a reply is what arrives after a command until
// the server pauses; chunks of a transfer are read by their announced length.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/tcp_client.h"

namespace velmor::client {

class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WireClient {
 public:
  // After the first bytes of a reply, the rest of the same send follows at
  // once: a pause this long ends the reply.
  static constexpr std::chrono::milliseconds kRestOfReplyPause{30};

  // Throws ClientError when the server cannot be reached.
  WireClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
             std::chrono::milliseconds restOfReplyPause = kRestOfReplyPause);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  void Send(const std::string& bytes);
  // The longest reply taken: far above any reply of the protocol (a catalog
  // line holds at most a few thousand characters).
  static constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

  // One reply: waits up to the timeout for its first bytes, then takes what
  // follows without a pause. std::nullopt when nothing came in time; throws
  // when the server closed the connection before anything came, or when the
  // reply goes on beyond kMaxReplyBytes.
  std::optional<std::string> Reply();
  // Reads and drops what comes until it ends with the given suffix; throws at
  // the timeout. Only the last bytes are kept, however much comes.
  void SkipPast(const std::string& suffix);
  // Exactly size bytes; throws when they do not all come.
  std::string Exactly(std::size_t size);
  // True when the server closes the connection within the timeout.
  bool ServerCloses();

 private:
  bool WaitReadable(std::chrono::milliseconds timeout);
  std::size_t ReceiveSome(char* buffer, std::size_t size);  // 0: closed

  std::unique_ptr<platform::TcpClient> connection_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds restOfReplyPause_;
  std::string pushback_;  // bytes that arrived beyond what was asked for
};

}  // namespace velmor::client
