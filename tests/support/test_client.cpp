#include "support/test_client.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <algorithm>

#include "protocol/velmor_protocol.h"

namespace velmor::test {

void StartSocketLayer() {
#ifdef _WIN32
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
  return std::unique_ptr<TestClient>(new TestClient(std::move(connection)));
}

TestClient::~TestClient() = default;

void TestClient::Close() { connection_->Close(); }

std::size_t TestClient::ReceiveSome(char* buffer, std::size_t size) {
  if (!unread_.empty()) {
    const std::size_t n = std::min(size, unread_.size());
    unread_.copy(buffer, n);
    unread_.erase(0, n);
    return n;
  }
  return connection_->Receive(buffer, size).value_or(0);
}

bool TestClient::Send(std::string_view bytes) { return connection_->Send(bytes); }

bool TestClient::SendBinderRequest(long long binderId, std::string_view catalogName, bool mVariant) {
  return Send(protocol::FormatBinderRequest(mVariant ? protocol::kMPdf : protocol::kPdf, binderId, catalogName));
}

std::string TestClient::ReceiveExactly(std::size_t size, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (out.size() < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) break;
    const std::size_t want = std::min(sizeof buffer, size - out.size());
    const std::size_t n = ReceiveSome(buffer, want);
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

std::string TestClient::ReceiveReply(std::chrono::milliseconds timeout) {
  if (!WaitReadable(timeout)) return {};
  char buffer[65536];
  return std::string(buffer, ReceiveSome(buffer, sizeof buffer));
}

std::string TestClient::ReceiveUntil(std::string_view suffix, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (out.size() < suffix.size() || out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) break;
    const std::size_t n = ReceiveSome(buffer, sizeof buffer);
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

std::string TestClient::ReceiveFor(std::chrono::milliseconds wait) {
  std::string out;
  char buffer[65536];
  while (WaitReadable(wait)) {
    const std::size_t n = ReceiveSome(buffer, sizeof buffer);
    if (n == 0) break;
    out.append(buffer, n);
    wait = std::chrono::milliseconds(20);
  }
  return out;
}

std::string TestClient::ReceiveTransferAnnouncement(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string announce;
  bool askedNext = false;
  char buffer[4096];
  for (;;) {
    std::size_t used = 0;
    while (used < unread_.size() && (isDigit(unread_[used]) || announce.empty() || !isDigit(announce.back()))) {
      announce += unread_[used++];
    }
    const bool numberEnded = used < unread_.size();
    unread_.erase(0, used);
    if (numberEnded) return announce;
    if (!askedNext && !announce.empty() && isDigit(announce.back())) {
      // The server has taken the request: "NEXT" reaches it on its own.
      connection_->Send("NEXT");
      askedNext = true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !connection_->WaitReadable(left)) return announce;
    const std::size_t n = connection_->Receive(buffer, sizeof buffer).value_or(0);
    if (n == 0) return announce;
    unread_.append(buffer, n);
  }
}

bool TestClient::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) return false;
    if (ReceiveSome(buffer, sizeof buffer) == 0) return true;  // end of stream, or reset
  }
}

}  // namespace velmor::test
