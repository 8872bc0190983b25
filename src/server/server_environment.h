// What the portable server needs of the event loop that drives it: the
// listening socket, the one inactivity timer, the clock, a way onto the loop
// thread, and a place to report errors on the desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "server/steady_time.h"

namespace velmor::server {

class ServerEnvironment {
 public:
  virtual ~ServerEnvironment() = default;

  // Closes the listening socket if it is open.
  virtual void CloseListener() = 0;
  // Opens a TCP listener on every local IPv4 address at port (0: the system
  // chooses) with the largest backlog. False when it cannot be created or bound.
  virtual bool OpenListener(std::uint16_t port) = 0;

  // Starts the inactivity timer; its expiry calls Server::OnInactivityTimer.
  virtual bool StartTimer(std::chrono::milliseconds timeout) = 0;
  virtual void StopTimer() = 0;

  // The loop's clock: the pacing of replies and the length of work slices.
  virtual SteadyTime Now() const = 0;
  // Runs fn on the loop thread, after what is waiting there. Safe to call
  // from any thread; fn is dropped when the loop goes first.
  virtual void PostToLoop(std::function<void()> fn) = 0;

  // An error that the client is not told about (a catalog file that cannot be
  // written, a file that cannot be opened or read): on the desktop a history
  // row, on the headless server a line on standard error.
  virtual void ReportError(const std::u16string& peer, const std::u16string& text) = 0;
};

}  // namespace velmor::server
