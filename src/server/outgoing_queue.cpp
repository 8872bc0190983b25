/*
 * Moves a connection's outgoing bytes from waiting entries into the one entry being written, and
 * tells the caller what to wait for next. Appending only queues; Pump takes entries off the front,
 * and SendRaw skips the queue when nothing is ahead. Each entry that starts to leave sets
 * lastLeft_, from which the next text is spaced. A failed write or a passed bound sets broken_,
 * which is not cleared again.
 */
#include "server/outgoing_queue.h"

#include <algorithm>

namespace velmor::server {

bool OutgoingQueue::AppendText(std::string_view bytes, SteadyTime handedAt) {
  if (!Append(bytes, handedAt + kReplySpacing)) return false;
  ++waitingTexts_;
  return true;
}

bool OutgoingQueue::AppendRaw(std::string_view bytes) { return Append(bytes, std::nullopt); }

bool OutgoingQueue::Append(std::string_view bytes, std::optional<SteadyTime> notBefore) {
  if (broken_ || closeDeadline_) return true;  // nothing more goes out; not an overflow either
  unsentBytes_ += bytes.size();
  // The count is tested before the push: with 1023 entries waiting one more is taken, with 1024
  // the queue breaks.
  if (unsentBytes_ > kMaxUnsentBytes || entries_.size() >= kMaxQueuedEntries) {
    broken_ = true;
    return false;
  }
  entries_.push_back(Entry{std::string(bytes), notBefore});
  return true;
}

OutgoingQueue::Progress OutgoingQueue::SendRaw(std::string_view bytes, SteadyTime now, const Writer& write) {
  if (broken_ || closeDeadline_ || !entries_.empty() || leavingOffset_ < leaving_.size()) {
    if (!AppendRaw(bytes)) return Progress{Wait::Broken, std::nullopt, 0};
    return Pump(now, write);
  }
  Progress progress{Wait::Nothing, std::nullopt, 1};
  // Counts as left even if the socket takes only part, so a text that follows keeps its distance.
  lastLeft_ = now;
  while (!bytes.empty()) {
    const Written written = write(bytes);
    if (written.failed) {
      broken_ = true;
      return Progress{Wait::Broken, std::nullopt, 1};
    }
    bytes.remove_prefix(written.bytes);
    if (written.wouldBlock || written.bytes == 0) break;
  }
  if (bytes.empty()) return progress;
  // What the socket did not take leaves first when it takes more.
  leaving_.assign(bytes);
  leavingOffset_ = 0;
  unsentBytes_ += bytes.size();
  progress.wait = Wait::Writable;
  return progress;
}

void OutgoingQueue::Close(SteadyTime now) {
  // A repeated call keeps the first deadline, so closing again cannot prolong the wait.
  if (!closeDeadline_) closeDeadline_ = now + kFlushDeadline;
}

OutgoingQueue::Progress OutgoingQueue::Pump(SteadyTime now, const Writer& write) {
  Progress progress;
  if (broken_) {
    progress.wait = Wait::Broken;
    return progress;
  }
  if (closeDeadline_ && now >= *closeDeadline_) {
    progress.wait = Wait::Close;  // the peer took too long to read: what is left is dropped
    return progress;
  }
  for (;;) {
    // What left last goes out whole before anything else.
    while (leavingOffset_ < leaving_.size()) {
      const Written written = write(std::string_view(leaving_).substr(leavingOffset_));
      if (written.failed) {
        broken_ = true;
        progress.wait = Wait::Broken;
        return progress;
      }
      leavingOffset_ += written.bytes;
      unsentBytes_ -= written.bytes;
      // A short write that did not block is tried again at once; one that took nothing ends the
      // loop, which would otherwise spin.
      if (leavingOffset_ < leaving_.size() && (written.wouldBlock || written.bytes == 0)) {
        progress.wait = Wait::Writable;
        progress.wakeAt = closeDeadline_;
        return progress;
      }
    }
    leaving_.clear();
    leavingOffset_ = 0;

    if (entries_.empty()) {
      progress.wait = closeDeadline_ ? Wait::Close : Wait::Nothing;
      return progress;
    }
    Entry& next = entries_.front();
    if (next.notBefore) {
      SteadyTime due = *next.notBefore;
      // Two texts handed over at 0 ms are both due at 10; once the first leaves at 10, the second
      // moves to 20.
      if (lastLeft_) due = std::max(due, *lastLeft_ + kReplySpacing);
      if (now < due) {
        progress.wait = Wait::Time;
        // Wakes by the close deadline even if the text is due later.
        progress.wakeAt = closeDeadline_ ? std::min(due, *closeDeadline_) : due;
        return progress;
      }
      --waitingTexts_;
    }
    leaving_ = std::move(next.bytes);
    entries_.pop_front();
    lastLeft_ = now;
    ++progress.released;
  }
}

}  // namespace velmor::server
