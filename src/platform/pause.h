// Pausing the calling thread.
#pragma once

namespace velmor::platform {

// Holds the thread for about this many milliseconds (Sleep on Windows).
void PauseMilliseconds(unsigned milliseconds);

}  // namespace velmor::platform
