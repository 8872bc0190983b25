#include "support/test_client.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
#define VELMOR_CLOSE_SOCKET closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
#define VELMOR_CLOSE_SOCKET ::close
#endif

#include <cstring>

namespace velmor::test {
namespace {

SocketHandle H(std::intptr_t s) { return static_cast<SocketHandle>(s); }
constexpr std::intptr_t kNoSocket = -1;

}  // namespace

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
  const SocketHandle s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    VELMOR_CLOSE_SOCKET(s);
    return nullptr;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return std::unique_ptr<TestClient>(new TestClient(static_cast<std::intptr_t>(s)));
}

TestClient::~TestClient() { Close(); }

void TestClient::Close() {
  if (socket_ != kNoSocket) VELMOR_CLOSE_SOCKET(H(socket_));
  socket_ = kNoSocket;
}

bool TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(H(socket_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TestClient::WaitReadable(std::chrono::milliseconds timeout) {
#ifdef _WIN32
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(H(socket_), &readable);
  timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
  return ::select(0, &readable, nullptr, nullptr, &tv) > 0;
#else
  pollfd p{H(socket_), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
#endif
}

std::string TestClient::ReceiveExactly(std::size_t size, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (out.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) break;
    const std::size_t want = std::min(sizeof buffer, size - out.size());
    const auto n = ::recv(H(socket_), buffer, static_cast<int>(want), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string TestClient::ReceiveReply(std::chrono::milliseconds timeout) {
  if (!WaitReadable(timeout)) return {};
  char buffer[65536];
  const auto n = ::recv(H(socket_), buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string TestClient::ReceiveUntil(std::string_view suffix, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (out.size() < suffix.size() || out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) break;
    const auto n = ::recv(H(socket_), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string TestClient::ReceiveFor(std::chrono::milliseconds wait) {
  std::string out;
  char buffer[65536];
  while (WaitReadable(wait)) {
    const auto n = ::recv(H(socket_), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    wait = std::chrono::milliseconds(20);
  }
  return out;
}

bool TestClient::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(left)) return false;
    const auto n = ::recv(H(socket_), buffer, sizeof buffer, 0);
    if (n <= 0) return true;  // end of stream, or reset
  }
}

}  // namespace velmor::test
