// The bytes that a TCP client connection has received and its reader has not
// yet taken, and the waits for more, each bounded by a deadline: the one
// receiving side of the command-line client and of the tests' loopback
// client. The protocol has no framing, so a reader takes what it knows to be
// its answer and leaves the rest here for the next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/tcp_client.h"

namespace velmor::platform {

class TcpInbox {
 public:
  using Clock = std::chrono::steady_clock;

  // What one receive takes at most, unless told less: a whole transfer chunk
  // and then some.
  static constexpr std::size_t kReceiveBytes = 65536;

  enum class Outcome {
    kCame,      // more bytes are unread
    kClosed,    // the peer has closed its side (now or earlier)
    kTimedOut,  // nothing came before the deadline
    kBroken,    // the connection broke; Error() says why
  };

  // The connection must outlive the inbox.
  explicit TcpInbox(TcpClient& connection) : connection_(connection) {}

  std::string_view Unread() const { return std::string_view(bytes_).substr(taken_); }
  void Take(std::size_t size) { taken_ += size; }
  std::string TakeAll();

  // Waits up to the deadline until the connection has bytes or its end, and
  // adds what one receive of at most `most` bytes gives.
  Outcome ReceiveMore(Clock::time_point deadline, std::size_t most = kReceiveBytes);
  // Receives until at least size bytes are unread. One receive takes at most
  // `beyond` bytes more than are missing; 0 leaves whatever follows with the
  // connection.
  Outcome ReceiveAtLeast(std::size_t size, Clock::time_point deadline, std::size_t beyond = kReceiveBytes);
  // An answer that carries no mark of its end: waits up to the deadline for
  // its first bytes (none when some are unread), then receives for as long
  // as more comes within pause, or until more than limit bytes are unread.
  // The answer is what is unread then; the outcome is what stopped it.
  Outcome ReceiveUntilPause(Clock::time_point firstDeadline, std::chrono::milliseconds pause,
                            std::size_t limit = std::string::npos);

  // Whether bytes are unread or the connection has something within wait.
  bool WaitReadable(std::chrono::milliseconds wait) { return !Unread().empty() || connection_.WaitReadable(wait); }

  const std::string& Error() const { return error_; }

 private:
  TcpClient& connection_;
  std::string bytes_;  // received; the first taken_ of them have been read
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::string error_;
};

}  // namespace velmor::platform
