/*
 * Opens IPv4 TCP connections and moves bytes over them with blocking POSIX socket calls. Connect
 * looks the host up, tries the addresses in turn and hands the first connected descriptor to a
 * client object, whose UniqueFd then owns it. Sending, waiting and receiving start again when a
 * signal interrupts them, so callers see only real results.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/unique_fd.h"
#include "platform/tcp_client.h"

namespace velmor::platform {
namespace {

void Tell(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

class PosixTcpClient final : public TcpClient {
 public:
  explicit PosixTcpClient(posix::UniqueFd socket) : socket_(std::move(socket)) {}

  // send may accept only part of the bytes, so the accepted front is cut off and the rest is
  // offered again; empty input succeeds without a call.
  bool Send(std::string_view bytes, std::string* error) override {
    while (!bytes.empty()) {
      // A peer that has gone must not end the process with SIGPIPE.
      const ssize_t n = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Tell(error, std::strerror(errno));
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool WaitReadable(std::chrono::milliseconds timeout) override {
    pollfd p{socket_.Get(), POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (ready < 0 && errno == EINTR) continue;
      // poll also reports a hang-up or an error, so true means that Receive has something to tell,
      // not that bytes came.
      return ready > 0;
    }
  }

  std::optional<std::size_t> Receive(char* buffer, std::size_t size, std::string* error) override {
    for (;;) {
      const ssize_t n = ::recv(socket_.Get(), buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Tell(error, std::strerror(errno));
        return std::nullopt;
      }
      return static_cast<std::size_t>(n);
    }
  }

  // The descriptor is -1 afterwards: send and recv fail on it, while poll skips it and
  // WaitReadable runs to its timeout.
  void Close() override { socket_.Reset(); }

 private:
  posix::UniqueFd socket_;
};

}  // namespace

std::unique_ptr<TcpClient> TcpClient::Connect(const std::string& host, std::uint16_t port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    Tell(error, "cannot find " + host + ": " + ::gai_strerror(lookup));
    return nullptr;
  }
  posix::UniqueFd connected;
  std::string lastError = "no address";
  for (addrinfo* a = found; a != nullptr && !connected.Valid(); a = a->ai_next) {
    posix::UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.Valid()) continue;
    if (::connect(s.Get(), a->ai_addr, a->ai_addrlen) == 0) {
      connected = std::move(s);
    } else {
      // errno is read before s goes out of scope, since its close could overwrite the reason.
      lastError = std::strerror(errno);
    }
  }
  ::freeaddrinfo(found);
  if (!connected.Valid()) {
    Tell(error, "cannot connect to " + host + ":" + std::to_string(port) + ": " + lastError);
    return nullptr;
  }
  int one = 1;
  ::setsockopt(connected.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<PosixTcpClient>(std::move(connected));
}

}  // namespace velmor::platform
