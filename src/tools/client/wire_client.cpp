#include "tools/client/wire_client.h"

#include <algorithm>
#include <array>

#include "platform/codepage.h"
#include "platform/text.h"

namespace velmor::client {
namespace {

// What one receive takes at most: a whole chunk of a transfer and then some.
constexpr std::size_t kReceiveBytes = 65536;
// Enough of what came instead of an answer to tell what it was.
constexpr std::size_t kShownBytes = 256;

}  // namespace

std::string ShownBytes(std::string_view wire) {
  std::string shown = ToPrintableUtf8(platform::AnsiToWide(wire.substr(0, kShownBytes)));
  if (wire.size() > kShownBytes) shown += "...";
  return shown;
}

WireClient::WireClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds restOfReplyPause)
    : timeout_(timeout), restOfReplyPause_(restOfReplyPause) {
  std::string error;
  connection_ = platform::TcpClient::Connect(host, port, &error);
  if (!connection_) throw ClientError(error);
}

WireClient::~WireClient() = default;

void WireClient::Send(const std::string& bytes) {
  std::string error;
  if (!connection_->Send(bytes, &error)) throw ClientError("the connection broke while sending: " + error);
}

WireClient::Outcome WireClient::ReceiveMore(Clock::time_point deadline) {
  if (closed_) return Outcome::kClosed;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (!connection_->WaitReadable(std::max(left, std::chrono::milliseconds(0)))) return Outcome::kTimedOut;
  std::array<char, kReceiveBytes> buffer;
  std::string error;
  const std::optional<std::size_t> n = connection_->Receive(buffer.data(), buffer.size(), &error);
  if (!n) throw ClientError("the connection broke: " + error);
  if (*n == 0) {
    closed_ = true;
    return Outcome::kClosed;
  }
  // What has been read goes before the inbox grows: it is mostly all of it.
  inbox_.erase(0, taken_);
  taken_ = 0;
  inbox_.append(buffer.data(), *n);
  return Outcome::kCame;
}

std::string WireClient::Glimpse() {
  try {
    while (Unread().size() < kShownBytes + 1 && ReceiveMore(Clock::now()) == Outcome::kCame) {
    }
  } catch (const ClientError&) {
    // A broken connection shows what had come before it broke.
  }
  return std::string(Unread().substr(0, kShownBytes + 1));
}

std::optional<std::string> WireClient::Reply() {
  if (Unread().empty()) {
    switch (ReceiveMore(AnswerDeadline())) {
      case Outcome::kTimedOut:
        return std::nullopt;
      case Outcome::kClosed:
        throw ClientError("the server closed the connection");
      default:
        break;
    }
  }
  std::string reply;
  do {
    reply.append(Unread());
    Take(Unread().size());
    if (reply.size() > kMaxReplyBytes) throw ClientError("the server sends a reply without end; stopped");
  } while (ReceiveMore(Clock::now() + restOfReplyPause_) == Outcome::kCame);
  return reply;
}

WireClient::Outcome WireClient::Expect(std::string_view expected, Clock::time_point deadline, std::string* got) {
  std::size_t matched = 0;
  while (matched < expected.size()) {
    const std::string_view unread = Unread();
    if (unread.empty()) {
      const Outcome more = ReceiveMore(deadline);
      if (more == Outcome::kCame) continue;
      *got = std::string(expected.substr(0, matched));
      return more;
    }
    const std::size_t n = std::min(unread.size(), expected.size() - matched);
    const auto differ = std::mismatch(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(n),
                                      expected.begin() + static_cast<std::ptrdiff_t>(matched));
    const auto same = static_cast<std::size_t>(differ.first - unread.begin());
    Take(same);
    matched += same;
    if (same < n) {
      *got = std::string(expected.substr(0, matched)) + Glimpse();
      return Outcome::kDiffers;
    }
  }
  return Outcome::kCame;
}

WireClient::Outcome WireClient::Exactly(std::size_t size, Clock::time_point deadline, std::string* bytes) {
  bytes->clear();
  bytes->reserve(size);
  while (bytes->size() < size) {
    const std::string_view unread = Unread();
    if (unread.empty()) {
      const Outcome more = ReceiveMore(deadline);
      if (more != Outcome::kCame) return more;
      continue;
    }
    const std::size_t n = std::min(unread.size(), size - bytes->size());
    bytes->append(unread.substr(0, n));
    Take(n);
  }
  return Outcome::kCame;
}

WireClient::Outcome WireClient::AwaitClose(Clock::time_point deadline, std::string* got) {
  if (Unread().empty()) {
    const Outcome more = ReceiveMore(deadline);
    if (more == Outcome::kClosed) return Outcome::kCame;
    if (more == Outcome::kTimedOut) return more;
  }
  *got = Glimpse();
  return Outcome::kDiffers;
}

}  // namespace velmor::client
