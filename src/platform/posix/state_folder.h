// The state folder that systemd gives a service (StateDirectory=), as it
// tells the service: $STATE_DIRECTORY, the absolute paths of its state
// folders separated by colons, the first one the unit's first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform::posix {

// The first path of a $STATE_DIRECTORY value (nullptr: unset), or nothing
// when the value names no folder that can be trusted to be the one meant:
// empty, or a first path that is not absolute (which no service manager
// sets, and which would land wherever the process happened to start).
std::optional<std::string> ServiceStateFolder(const char* stateDirectory);

}  // namespace velmor::platform::posix
