// The client side of a benchmark that talks to a server over loopback with
// plain blocking sockets, so that what is timed is the server and not a
// client library. Any failure ends the benchmark with a line on stderr.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmor::bench {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark: %s\n", what.c_str());
  std::exit(1);
}

// A connection to 127.0.0.1:port, replies unbuffered by Nagle.
inline int ConnectTo(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("cannot connect");
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

inline void SendAll(int s, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) Fail("the connection broke while sending");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What one receive gives: a whole answer, as answers come on loopback.
inline std::string ReceiveOnce(int s, std::size_t most = 65536) {
  std::string buffer(most, '\0');
  const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
  if (n <= 0) Fail("the server closed the connection");
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

inline void ReceiveExactly(int s, char* out, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::recv(s, out + got, size - got, 0);
    if (n <= 0) Fail("the server closed the connection in the middle of a chunk");
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace velmor::bench
