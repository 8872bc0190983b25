/*
 * Drives a server over a loopback connection: requests go out through the TcpClient, and replies
 * come back through a TcpInbox that holds bytes received but not yet taken. The receive methods
 * differ in where they stop: at a size, after one receive, at a suffix, at a pause or at the end
 * of a number. They share that inbox, so what one leaves unread is the start of what the next
 * returns. Timeouts become a fixed deadline first, so a loop of several receives doesn't extend
 * the wait.
 */
#include "support/test_client.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "protocol/velmor_protocol.h"

namespace velmor::test {
namespace {

using Outcome = platform::TcpInbox::Outcome;

platform::TcpInbox::Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
  return platform::TcpInbox::Clock::now() + timeout;
}

// What one read takes while the announcement's number is looked for.
constexpr std::size_t kAnnouncementReceiveBytes = 4096;

}  // namespace

void StartSocketLayer() {
#ifdef _WIN32
  // The static's initializer runs once per process, even when several threads connect at the same
  // time, so later calls cost nothing.
  static const bool started = [] {
    WSADATA data;
    // The program asks for version 1.1; so do the tests.
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }();
  (void)started;
#endif
}

std::unique_ptr<TestClient> TestClient::Connect(std::uint16_t port) {
  StartSocketLayer();
  std::unique_ptr<platform::TcpClient> connection = platform::TcpClient::Connect("127.0.0.1", port);
  if (!connection) return nullptr;
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<TestClient>(new TestClient(std::move(connection)));
}

TestClient::~TestClient() = default;

void TestClient::Close() { connection_->Close(); }

bool TestClient::Send(std::string_view bytes) { return connection_->Send(bytes); }

bool TestClient::SendBinderRequest(long long binderId, std::string_view catalogName, bool mVariant) {
  return Send(protocol::FormatBinderRequest(mVariant ? protocol::kMPdf : protocol::kPdf, binderId, catalogName));
}

std::string TestClient::ReceiveExactly(std::size_t size, std::chrono::milliseconds timeout) {
  // Nothing beyond size is taken from the connection: the next read finds it there.
  inbox_.ReceiveAtLeast(size, DeadlineAfter(timeout), 0);
  // Copied before Take, since Unread gives a view into the inbox. When fewer than size bytes came,
  // substr stops at what is there and the result is shorter.
  std::string out(inbox_.Unread().substr(0, size));
  inbox_.Take(out.size());
  return out;
}

std::string TestClient::ReceiveReply(std::chrono::milliseconds timeout) {
  // Bytes left over from an earlier read count as the reply and are returned without waiting.
  if (inbox_.Unread().empty()) inbox_.ReceiveMore(DeadlineAfter(timeout));
  return inbox_.TakeAll();
}

std::string TestClient::ReceiveUntil(std::string_view suffix, std::chrono::milliseconds timeout) {
  const auto deadline = DeadlineAfter(timeout);
  std::string out;
  // The test is on the whole text so far, so a suffix split between two receives is still found.
  // It must be the last thing received: bytes that come along behind it keep the loop going. On
  // timeout or close, the text so far is returned.
  while (!out.ends_with(suffix)) {
    if (inbox_.Unread().empty() && inbox_.ReceiveMore(deadline) != Outcome::kCame) break;
    out += inbox_.TakeAll();
  }
  return out;
}

std::string TestClient::ReceiveFor(std::chrono::milliseconds wait) {
  inbox_.ReceiveUntilPause(DeadlineAfter(wait), std::chrono::milliseconds(20));
  return inbox_.TakeAll();
}

std::string TestClient::ReceiveTransferAnnouncement(std::chrono::milliseconds timeout) {
  const auto deadline = DeadlineAfter(timeout);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string announce;
  bool askedNext = false;
  for (;;) {
    const std::string_view unread = inbox_.Unread();
    std::size_t used = 0;
    // Takes any characters up to the first digit, then digits only. From "SENDPDF52AB" it takes
    // "SENDPDF52" and leaves "AB" in the inbox. The next answer must therefore not begin with a
    // digit, or that digit would be counted into the number.
    while (used < unread.size() && (isDigit(unread[used]) || announce.empty() || !isDigit(announce.back()))) {
      announce += unread[used++];
    }
    inbox_.Take(used);
    if (used < unread.size()) return announce;  // the next answer has begun
    // Sent at most once, and not before a digit has come: the number may still continue in a later
    // receive, and askedNext keeps a second round from asking again.
    if (!askedNext && !announce.empty() && isDigit(announce.back())) {
      // The server has taken the request: "NEXT" reaches it on its own.
      connection_->Send("NEXT");
      askedNext = true;
    }
    // On a timeout or a close, whatever has been gathered is returned, which may be empty or lack
    // its number.
    if (inbox_.ReceiveMore(deadline, kAnnouncementReceiveBytes) != Outcome::kCame) return announce;
  }
}

bool TestClient::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = DeadlineAfter(timeout);
  for (;;) {
    // Unread bytes are thrown away on each round, so data the server sends before closing doesn't
    // count as an answer, and nothing of it is left for a later read.
    inbox_.TakeAll();
    switch (inbox_.ReceiveMore(deadline)) {
      case Outcome::kCame:
        break;
      case Outcome::kTimedOut:
        return false;
      case Outcome::kClosed:
      case Outcome::kBroken:  // a reset ends the connection too
        return true;
    }
  }
}

}  // namespace velmor::test
