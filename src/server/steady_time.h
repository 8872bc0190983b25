// The clock of the server's loops: the pacing of replies, the work slices of
// a scan and the connections' deadlines are all measured on it.
#pragma once

#include <chrono>

namespace velmor::server {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

}  // namespace velmor::server
