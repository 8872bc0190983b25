// One client connection as a session sees it. The event loop behind it keeps
// an OutgoingQueue for it: text replies are paced, every send is completed in
// order, and a close waits for what was queued.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/steady_time.h"

namespace velmor::server {

class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  // A text reply, made at handedAt: it leaves kReplySpacing after that and
  // after the connection's previous send. A broken connection drops it.
  virtual void SendText(std::string_view bytes, SteadyTime handedAt) = 0;
  // Status words and chunks: they leave as soon as what is before them has.
  virtual void Send(std::string_view bytes) = 0;
  // Text replies handed over that have not left yet.
  virtual std::size_t WaitingTexts() const = 0;
  // Closes the connection once what was sent before has gone out.
  virtual void Close() = 0;
  // The session takes its next command: the connection is read again.
  virtual void ResumeReading() = 0;
  // The peer's IPv4 address in dotted decimal, read now; empty when it cannot be read.
  virtual std::u16string PeerAddress() const = 0;
};

}  // namespace velmor::server
