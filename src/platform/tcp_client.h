// A blocking TCP client connection: the one socket layer under the
// command-line client (velmor-client) and the tests' loopback client. The
// socket is closed when the object goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

class TcpClient {
 public:
  // Connects to host (a name or an IPv4 address) at port, with Nagle's delay
  // off so that each command leaves at once. nullptr when the host cannot be
  // found or reached; error then says why ("cannot find ...", "cannot
  // connect to ..."). On Windows the socket layer must have been started.
  static std::unique_ptr<TcpClient> Connect(const std::string& host, std::uint16_t port, std::string* error = nullptr);

  virtual ~TcpClient() = default;

  // Sends all the bytes; false when the connection broke (error says why).
  virtual bool Send(std::string_view bytes, std::string* error = nullptr) = 0;
  // Waits up to timeout until something can be received (bytes or the end).
  virtual bool WaitReadable(std::chrono::milliseconds timeout) = 0;
  // Receives at most size bytes: 0 when the peer closed the connection;
  // std::nullopt when it broke (error says why).
  virtual std::optional<std::size_t> Receive(char* buffer, std::size_t size, std::string* error = nullptr) = 0;
  // Closes the socket now; later calls fail.
  virtual void Close() = 0;
};

}  // namespace velmor::platform
