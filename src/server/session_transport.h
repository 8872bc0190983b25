// One client connection as a session sees it. The event loop behind it
// (Asio on POSIX, window messages on Windows) completes every send in order:
// bytes that the socket does not take at once are kept and sent when it
// becomes writable, so no reply and no chunk is ever cut or reordered.
#pragma once

#include <string>
#include <string_view>

namespace velmor::server {

class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  // Sends the bytes after everything sent before; a broken connection drops them.
  virtual void Send(std::string_view bytes) = 0;
  // Closes the connection once what was sent before has gone out.
  virtual void Close() = 0;
  // The peer's IPv4 address in dotted decimal, read now; empty when it cannot be read.
  virtual std::u16string PeerAddress() const = 0;
};

}  // namespace velmor::server
