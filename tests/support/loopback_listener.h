// A listening socket on a loopback port that the system chooses (POSIX), for
// the small stand-in servers of tests and benchmarks. Shutdown wakes a thread
// that waits in accept; the socket is closed with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace velmor::test {

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(socket_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // The next connection's socket, or -1 once shut down.
  int Accept() const { return ::accept(socket_, nullptr, nullptr); }
  void Shutdown() const { ::shutdown(socket_, SHUT_RDWR); }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmor::test
