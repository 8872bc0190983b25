/*
 * Buffers what a connection delivers until the reader takes it. Taking only moves an offset; the
 * next successful receive drops the taken front and appends, so a view from Unread does not
 * outlast it. The other two receiving calls loop over ReceiveMore and stop at its first outcome
 * other than kCame.
 */
#include "platform/tcp_inbox.h"

#include <algorithm>
#include <array>
#include <optional>

namespace velmor::platform {

std::string TcpInbox::TakeAll() {
  std::string all(Unread());
  Take(all.size());
  return all;
}

TcpInbox::Outcome TcpInbox::ReceiveMore(Clock::time_point deadline, std::size_t most) {
  if (closed_) return Outcome::kClosed;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // A negative wait could block without end, so a passed deadline becomes 0 and still picks up
  // bytes already there.
  if (!connection_.WaitReadable(std::max(left, std::chrono::milliseconds(0)))) return Outcome::kTimedOut;
  std::array<char, kReceiveBytes> buffer;
  const std::optional<std::size_t> n = connection_.Receive(buffer.data(), std::min(most, buffer.size()), &error_);
  if (!n) return Outcome::kBroken;
  if (*n == 0) {
    closed_ = true;
    return Outcome::kClosed;
  }
  // What has been read goes before the inbox grows: it is mostly all of it.
  bytes_.erase(0, taken_);
  taken_ = 0;
  bytes_.append(buffer.data(), *n);
  return Outcome::kCame;
}

TcpInbox::Outcome TcpInbox::ReceiveAtLeast(std::size_t size, Clock::time_point deadline, std::size_t beyond) {
  while (Unread().size() < size) {
    const std::size_t missing = size - Unread().size();
    // Capping beyond first keeps the sum from wrapping for huge values. With size 10, 4 unread and
    // beyond 0, at most 6 bytes are asked for.
    const Outcome outcome = ReceiveMore(deadline, missing + std::min(beyond, kReceiveBytes));
    if (outcome != Outcome::kCame) return outcome;
  }
  return Outcome::kCame;
}

TcpInbox::Outcome TcpInbox::ReceiveUntilPause(Clock::time_point firstDeadline, std::chrono::milliseconds pause,
                                              std::size_t limit) {
  Outcome outcome = Unread().empty() ? ReceiveMore(firstDeadline) : Outcome::kCame;
  while (outcome == Outcome::kCame && Unread().size() <= limit) outcome = ReceiveMore(Clock::now() + pause);
  return outcome;
}

}  // namespace velmor::platform
