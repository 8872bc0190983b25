/*
 * Blocks the calling thread; 0xFFFFFFFF is INFINITE and never returns.
 */
#include <windows.h>

#include "platform/pause.h"

namespace velmor::platform {

void PauseMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace velmor::platform
