// The client's side of the protocol over one TCP connection: commands go out
// in the host code page (932), answers come back as they were sent. The
// protocol has no framing, but after each command the client knows what may
// come next: a word, a number, so many bytes, a frame head, the server's
// close. The readers here take the bytes as they arrive and stop exactly where
// that answer ends; what arrives beyond it stays unread for the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/tcp_client.h"
#include "platform/tcp_inbox.h"

namespace velmor::tools::client {

class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Server bytes for a message: decoded from code page 932, control characters
// escaped, and cut after a few hundred characters.
std::string ShownBytes(std::string_view wire);

class WireClient {
 public:
  using Clock = std::chrono::steady_clock;

  // The replies to "Auth" and "Test" carry no mark of their end: after their
  // first bytes, a pause this long ends them. Nothing else waits for a pause.
  static constexpr std::chrono::milliseconds kRestOfReplyPause{30};

  // Throws ClientError when the server cannot be reached. timeout bounds the
  // wait for each answer.
  WireClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
             std::chrono::milliseconds restOfReplyPause = kRestOfReplyPause);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  void Send(const std::string& bytes);
  // When the answer to a command sent now must have come.
  Clock::time_point AnswerDeadline() const { return Clock::now() + timeout_; }

  // The longest reply or frame taken: far above any of the protocol (a
  // catalog line holds at most a few thousand characters).
  static constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

  // One reply without an end mark: waits up to the timeout for its first
  // bytes, then takes what follows without a pause. std::nullopt when
  // nothing came in time; throws when the server closed the connection
  // before anything came, or when the reply goes on beyond kMaxReplyBytes.
  std::optional<std::string> Reply();

  // How an awaited answer turned out.
  enum class Outcome {
    kCame,      // what was expected
    kDiffers,   // other bytes came
    kClosed,    // the server closed the connection first
    kTimedOut,  // nothing more came before the deadline
  };

  // Takes expected as it arrives, byte by byte, and stops at the first byte
  // that differs; *got then holds what came instead (what matched, then what
  // has arrived beyond it) for the message.
  Outcome Expect(std::string_view expected, Clock::time_point deadline, std::string* got);
  // Exactly size bytes into *bytes; kCame or what stopped them.
  Outcome Exactly(std::size_t size, Clock::time_point deadline, std::string* bytes);
  // The server's close; kDiffers, with the bytes in *got, when bytes come
  // instead.
  Outcome AwaitClose(Clock::time_point deadline, std::string* got);

  // The bytes that have arrived and have not been taken.
  std::string_view Unread() const { return inbox_.Unread(); }
  void Take(std::size_t size) { inbox_.Take(size); }
  // Waits until more bytes are unread: kCame, kClosed or kTimedOut.
  Outcome ReceiveMore(Clock::time_point deadline);
  // What stands unread now, with what can be read without waiting: the
  // bytes to show when they are not what was expected.
  std::string Glimpse();

 private:
  // The inbox's outcome as this client's; a broken connection throws.
  Outcome Checked(platform::TcpInbox::Outcome outcome) const;

  std::unique_ptr<platform::TcpClient> connection_;
  platform::TcpInbox inbox_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds restOfReplyPause_;
};

}  // namespace velmor::tools::client
