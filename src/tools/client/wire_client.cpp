#include "tools/client/wire_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmor::client {

WireClient::WireClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds restOfReplyPause)
    : timeout_(timeout), restOfReplyPause_(restOfReplyPause) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) throw ClientError("cannot find " + host + ": " + ::gai_strerror(lookup));
  std::string lastError = "no address";
  for (addrinfo* a = found; a != nullptr && !socket_.Valid(); a = a->ai_next) {
    platform::posix::UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.Valid()) continue;
    if (::connect(s.Get(), a->ai_addr, a->ai_addrlen) == 0) {
      socket_ = std::move(s);
    } else {
      lastError = std::strerror(errno);
    }
  }
  ::freeaddrinfo(found);
  if (!socket_.Valid()) throw ClientError("cannot connect to " + host + ":" + std::to_string(port) + ": " + lastError);
  int one = 1;
  ::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

WireClient::~WireClient() = default;

void WireClient::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ClientError(std::string("the connection broke while sending: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
}

bool WireClient::WaitReadable(std::chrono::milliseconds timeout) {
  if (!pushback_.empty()) return true;
  pollfd p{socket_.Get(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

std::size_t WireClient::ReceiveSome(char* buffer, std::size_t size) {
  if (!pushback_.empty()) {
    const std::size_t n = std::min(size, pushback_.size());
    std::memcpy(buffer, pushback_.data(), n);
    pushback_.erase(0, n);
    return n;
  }
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ClientError(std::string("the connection broke: ") + std::strerror(errno));
    return static_cast<std::size_t>(n);
  }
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
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
