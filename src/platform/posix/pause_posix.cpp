#include <cerrno>
#include <ctime>

#include "platform/pause.h"

namespace velmor::platform {

void PauseMilliseconds(unsigned milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts nanosleep short; the rest of the pause is still owed.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace velmor::platform
