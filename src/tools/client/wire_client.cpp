/*
 * Sends commands and reads answers through an inbox that buffers what has arrived. The readers
 * consume only what belongs to their answer, except Reply, which takes all that came before a
 * pause. A close or a timeout is returned as an Outcome, while a broken connection throws from
 * Checked. Reply turns a close without bytes into an exception as well.
 */
#include "tools/client/wire_client.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/text.h"

namespace velmor::tools::client {
namespace {

// Enough of what came instead of an answer to tell what it was.
constexpr std::size_t kShownBytes = 256;

// Throws instead of returning null, because the constructor dereferences the result at once to
// build inbox_.
std::unique_ptr<platform::TcpClient> ConnectOrThrow(const std::string& host, std::uint16_t port) {
  std::string error;
  std::unique_ptr<platform::TcpClient> connection = platform::TcpClient::Connect(host, port, &error);
  if (!connection) throw ClientError(error);
  return connection;
}

}  // namespace

// The cut is made on the raw bytes, before decoding, so a huge reply costs no more than a short
// one.
std::string ShownBytes(std::string_view wire) {
  std::string shown = platform::ToPrintableUtf8(platform::AnsiToWide(wire.substr(0, kShownBytes)));
  if (wire.size() > kShownBytes) shown += "...";
  return shown;
}

WireClient::WireClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds restOfReplyPause)
    : connection_(ConnectOrThrow(host, port)),
      inbox_(*connection_),
      timeout_(timeout),
      restOfReplyPause_(restOfReplyPause) {}

WireClient::~WireClient() = default;

void WireClient::Send(const std::string& bytes) {
  std::string error;
  if (!connection_->Send(bytes, &error)) throw ClientError("the connection broke while sending: " + error);
}

WireClient::Outcome WireClient::Checked(platform::TcpInbox::Outcome outcome) const {
  switch (outcome) {
    case platform::TcpInbox::Outcome::kCame:
      return Outcome::kCame;
    case platform::TcpInbox::Outcome::kClosed:
      return Outcome::kClosed;
    case platform::TcpInbox::Outcome::kTimedOut:
      return Outcome::kTimedOut;
    case platform::TcpInbox::Outcome::kBroken:
      break;
  }
  throw ClientError("the connection broke: " + inbox_.Error());
}

WireClient::Outcome WireClient::ReceiveMore(Clock::time_point deadline) {
  return Checked(inbox_.ReceiveMore(deadline));
}

// A deadline of now takes only what is already there. One byte more than ShownBytes prints is
// collected, so that it can tell that something was cut.
std::string WireClient::Glimpse() {
  // A broken connection shows what had come before it broke.
  while (Unread().size() < kShownBytes + 1 && inbox_.ReceiveMore(Clock::now()) == platform::TcpInbox::Outcome::kCame) {
  }
  return std::string(Unread().substr(0, kShownBytes + 1));
}

std::optional<std::string> WireClient::Reply() {
  const Outcome outcome = Checked(inbox_.ReceiveUntilPause(AnswerDeadline(), restOfReplyPause_, kMaxReplyBytes));
  if (Unread().size() > kMaxReplyBytes) throw ClientError("the server sends a reply without end; stopped");
  // Bytes that came before a close still count as the reply; the close is reported only when there
  // are none.
  if (!Unread().empty()) return inbox_.TakeAll();
  if (outcome == Outcome::kClosed) throw ClientError("the server closed the connection");
  return std::nullopt;
}

// With "PASS" expected and "PAX" arrived, "PA" is taken, the X stays unread, and *got becomes
// "PAX".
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
    // Never compares beyond expected, so bytes of the following answer stay unread.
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
  const Outcome outcome = Checked(inbox_.ReceiveAtLeast(size, deadline));
  // On a close or timeout, what has arrived stays unread and *bytes stays empty.
  if (outcome != Outcome::kCame) return outcome;
  bytes->assign(Unread().substr(0, size));
  Take(size);
  return Outcome::kCame;
}

WireClient::Outcome WireClient::AwaitClose(Clock::time_point deadline, std::string* got) {
  if (Unread().empty()) {
    const Outcome more = ReceiveMore(deadline);
    // The close is what was awaited here, so it is returned as kCame; bytes that arrive instead
    // fall through to kDiffers.
    if (more == Outcome::kClosed) return Outcome::kCame;
    if (more == Outcome::kTimedOut) return more;
  }
  *got = Glimpse();
  return Outcome::kDiffers;
}

}  // namespace velmor::tools::client
