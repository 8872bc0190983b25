// The system calls of one accepted connection, as an event loop makes them
// for the connection driver. Each loop implements it over its own sockets
// and timers (Asio on POSIX, window messages on Windows); everything the
// connection decides is the driver's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/outgoing_queue.h"

namespace velmor::server {

class ConnectionIo {
 public:
  virtual ~ConnectionIo() = default;

  // One non-blocking write of as much of bytes as the socket takes.
  virtual OutgoingQueue::Written WriteSome(std::string_view bytes) = 0;
  // The connection's one timer: ConnectionDriver::OnTimer at `at` or soon
  // after. Arming again replaces the earlier time.
  virtual void ArmTimer(SteadyTime at) = 0;
  // ConnectionDriver::OnWritable once the socket takes more.
  virtual void WaitWritable() = 0;
  // One receive of at most kMaxReceive bytes once there is something to
  // read: OnReceived, OnEndOfStream or OnReceiveFailed.
  virtual void ReadOnce() = 0;
  // While the connection is not read (its session is carrying out a
  // command), ConnectionDriver::OnEndOfStream once the peer has closed or
  // reset it, without taking any byte that it sent. Asking again while a
  // watch is under way does nothing.
  virtual void WatchForEndOfStream() = 0;
  // Closes the socket now; the driver hears nothing more of it.
  virtual void CloseSocket() = 0;
  // Runs fn on the loop thread after what waits there, never from inside
  // the current call; dropped when the connection has gone meanwhile.
  virtual void Post(std::function<void()> fn) = 0;
  virtual SteadyTime Now() const = 0;
  // The peer's IPv4 address in dotted decimal; empty when it cannot be read.
  virtual std::u16string PeerAddress() const = 0;
  // Bytes from the peer wait in the socket, not yet received: a loop behind
  // its own work has not read them yet. Asked only when a connection is about
  // to make room for a newcomer, so it may cost a system call.
  virtual bool HasUnreadBytes() const = 0;
};

}  // namespace velmor::server
