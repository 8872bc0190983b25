#include "tools/client/wire_client.h"

#include <algorithm>
#include <cstring>

namespace velmor::client {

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

bool WireClient::WaitReadable(std::chrono::milliseconds timeout) {
  return !pushback_.empty() || connection_->WaitReadable(timeout);
}

std::size_t WireClient::ReceiveSome(char* buffer, std::size_t size) {
  if (!pushback_.empty()) {
    const std::size_t n = std::min(size, pushback_.size());
    std::memcpy(buffer, pushback_.data(), n);
    pushback_.erase(0, n);
    return n;
  }
  std::string error;
  const std::optional<std::size_t> n = connection_->Receive(buffer, size, &error);
  if (!n) throw ClientError("the connection broke: " + error);
  return *n;
}

std::optional<std::string> WireClient::Reply() {
  if (!WaitReadable(timeout_)) return std::nullopt;
  std::string reply;
  char buffer[65536];
  for (;;) {
    const std::size_t n = ReceiveSome(buffer, sizeof buffer);
    if (n == 0) {
      if (reply.empty()) throw ClientError("the server closed the connection");
      break;
    }
    if (reply.size() + n > kMaxReplyBytes) throw ClientError("the server sends a reply without end; stopped");
    reply.append(buffer, n);
    if (!WaitReadable(restOfReplyPause_)) break;
  }
  return reply;
}

void WireClient::SkipPast(const std::string& suffix) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buffer[65536];
  while (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) throw ClientError("no complete answer from the server in time");
    const std::size_t n = ReceiveSome(buffer, sizeof buffer);
    if (n == 0) throw ClientError("the server closed the connection before its answer was complete");
    text.append(buffer, n);
    // The suffix can only end in what is kept: its length in bytes.
    if (text.size() > suffix.size()) text.erase(0, text.size() - suffix.size());
  }
}

std::string WireClient::Exactly(std::size_t size) {
  std::string data;
  data.reserve(size);
  char buffer[65536];
  while (data.size() < size) {
    if (!WaitReadable(timeout_)) throw ClientError("the server stopped sending");
    const std::size_t n = ReceiveSome(buffer, std::min(sizeof buffer, size - data.size()));
    if (n == 0) throw ClientError("the server closed the connection in the middle of a chunk");
    data.append(buffer, n);
  }
  return data;
}

bool WireClient::ServerCloses() {
  char buffer[4096];
  while (WaitReadable(timeout_)) {
    if (ReceiveSome(buffer, sizeof buffer) == 0) return true;
  }
  return false;
}

}  // namespace velmor::client
