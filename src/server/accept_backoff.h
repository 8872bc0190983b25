// How long a listener waits before it accepts again after the system ran
// short of something an accept needs (descriptors, buffers, memory). The
// pending connection stays pending, so accepting again at once would only
// fail again: the wait grows while the shortage lasts and starts small again
// after an accept that succeeds.
#pragma once

#include <algorithm>
#include <chrono>

namespace velmor::server {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{50};
  static constexpr std::chrono::milliseconds kLongest{1000};

  // The wait before the next accept, after one more failure.
  std::chrono::milliseconds Failed() {
    const std::chrono::milliseconds wait = next_;
    next_ = std::min(next_ * 2, kLongest);
    return wait;
  }
  void Succeeded() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace velmor::server
