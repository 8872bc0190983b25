// What a connection still has to send, in order. Both event loops keep one per
// connection and only make the system calls for it: the queue decides when
// each entry may leave, how much may wait, and when a closing connection is
// done with.
//
// - Text replies are paced: one leaves no sooner than the moment it was handed
//   over plus kReplySpacing, and no sooner than kReplySpacing after the
//   previous entry of the same connection left. Status words and transfer
//   chunks leave as soon as everything before them has.
// - Sends are completed: what the socket does not take at once waits for it
//   to take more, and nothing behind it overtakes it.
// - At most kMaxUnsentBytes in at most kMaxQueuedEntries entries may wait;
//   past that the connection is broken off (a client that keeps asking
//   without reading).
// - Close lets everything queued leave first, but waits at most
//   kFlushDeadline for a peer that no longer reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/steady_time.h"

namespace velmor::server {

inline constexpr std::chrono::milliseconds kReplySpacing{10};
inline constexpr std::size_t kMaxUnsentBytes = 16u << 20;
// Far above what a session queues (a scan runs a few replies ahead, and its
// connection is not read while replies wait): only a fault reaches it.
inline constexpr std::size_t kMaxQueuedEntries = 1024;
inline constexpr std::chrono::milliseconds kFlushDeadline{30000};

class OutgoingQueue {
 public:
  // What one non-blocking write of the socket did.
  struct Written {
    std::size_t bytes = 0;
    bool wouldBlock = false;  // the socket takes nothing more for now
    bool failed = false;      // the connection is broken
  };
  using Writer = std::function<Written(std::string_view)>;

  // What the loop is to do after Pump.
  enum class Wait {
    Nothing,   // all sent; nothing to wait for
    Time,      // call Pump again at wakeAt
    Writable,  // call Pump again when the socket takes more (or at wakeAt, when set)
    Close,     // closing and done (or out of time): close the socket now
    Broken,    // the connection failed or took too much: close it, the session has lost its client
  };
  struct Progress {
    Wait wait = Wait::Nothing;
    std::optional<SteadyTime> wakeAt;
    std::size_t released = 0;  // entries that left in this call
  };

  // False when the bound on unsent bytes is passed: the caller breaks the
  // connection. handedAt is when the session made the reply.
  bool AppendText(std::string_view bytes, SteadyTime handedAt);
  bool AppendRaw(std::string_view bytes);
  // AppendRaw and Pump in one. With nothing before them, the bytes go
  // straight to the socket, and only what it does not take is copied: the
  // chunks of a transfer cost no copy on their way.
  Progress SendRaw(std::string_view bytes, SteadyTime now, const Writer& write);
  // No more entries; the connection closes once the queue is empty or at
  // now + kFlushDeadline, whichever comes first.
  void Close(SteadyTime now);

  // Lets every entry leave whose time has come, as far as the socket takes it.
  Progress Pump(SteadyTime now, const Writer& write);

  // Text replies handed over that have not left yet.
  std::size_t WaitingTexts() const { return waitingTexts_; }
  std::size_t UnsentBytes() const { return unsentBytes_; }
  // Entries that have not begun to leave (texts, status words, chunks).
  std::size_t QueuedEntries() const { return entries_.size(); }
  bool Closing() const { return closeDeadline_.has_value(); }

 private:
  struct Entry {
    std::string bytes;
    std::optional<SteadyTime> notBefore;  // texts only
  };
  bool Append(std::string_view bytes, std::optional<SteadyTime> notBefore);

  std::deque<Entry> entries_;  // not yet left, in order
  std::string leaving_;        // the entry that left last, as far as the socket has not taken it
  std::size_t leavingOffset_ = 0;
  std::optional<SteadyTime> lastLeft_;
  std::size_t waitingTexts_ = 0;
  std::size_t unsentBytes_ = 0;
  std::optional<SteadyTime> closeDeadline_;
  bool broken_ = false;
};

}  // namespace velmor::server
