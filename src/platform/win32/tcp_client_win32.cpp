/*
 * Connects over TCP to the first address of a host that accepts, then sends and receives on that
 * one blocking socket. Connect resolves the name, tries the addresses in turn and hands the
 * connected socket to the client object, which closes it in Close or at the latest in its
 * destructor. Failures return false, nullopt or null, with a text for callers that passed an error
 * pointer. Winsock must have been started before Connect is called.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <utility>

#include "platform/tcp_client.h"

namespace velmor::platform {
namespace {

void Tell(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string LastSocketError() { return "socket error " + std::to_string(WSAGetLastError()); }

class Win32TcpClient final : public TcpClient {
 public:
  explicit Win32TcpClient(SOCKET socket) : socket_(socket) {}
  ~Win32TcpClient() override { Close(); }
  Win32TcpClient(const Win32TcpClient&) = delete;
  Win32TcpClient& operator=(const Win32TcpClient&) = delete;

  bool Send(std::string_view bytes, std::string* error) override {
    while (!bytes.empty()) {
      // A send may take only part of the bytes, so the loop drops what went out and offers the
      // rest. The cap of 1 << 30 keeps the length within an int.
      const int n = ::send(socket_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
      if (n <= 0) {
        Tell(error, LastSocketError());
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool WaitReadable(std::chrono::milliseconds timeout) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
    // Winsock ignores the first argument. A timeout and a failed select both give false; a
    // connection closed by the peer counts as readable.
    return ::select(0, &readable, nullptr, nullptr, &tv) > 0;
  }

  std::optional<std::size_t> Receive(char* buffer, std::size_t size, std::string* error) override {
    const int n = ::recv(socket_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n < 0) {
      Tell(error, LastSocketError());
      return std::nullopt;
    }
    // Zero for a non-empty buffer means that the peer has closed its side.
    return static_cast<std::size_t>(n);
  }

  void Close() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    // Marks the socket as gone, so that a second Close or the destructor does not close it again.
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_;
};

}  // namespace

std::unique_ptr<TcpClient> TcpClient::Connect(const std::string& host, std::uint16_t port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    Tell(error, "cannot find " + host + ": error " + std::to_string(lookup));
    return nullptr;
  }
  SOCKET connected = INVALID_SOCKET;
  std::string lastError = "no address";
  for (addrinfo* a = found; a != nullptr && connected == INVALID_SOCKET; a = a->ai_next) {
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      connected = s;
    } else {
      // Taken before closesocket, which may replace the thread's last error.
      lastError = LastSocketError();
      closesocket(s);
    }
  }
  ::freeaddrinfo(found);
  if (connected == INVALID_SOCKET) {
    Tell(error, "cannot connect to " + host + ":" + std::to_string(port) + ": " + lastError);
    return nullptr;
  }
  // Turns off Nagle's algorithm, so short requests leave at once. The result is ignored, as the
  // connection works without it.
  BOOL one = TRUE;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return std::make_unique<Win32TcpClient>(connected);
}

}  // namespace velmor::platform
