// How many descriptors (files, sockets) the process may hold open at once.
#pragma once

#include <cstddef>
#include <optional>

namespace velmor::platform {

// Raises the process's own limit as far as the system lets it (POSIX: the
// soft limit to the hard one), so that a server with many clients does not
// run out long before the system would. Returns the limit now in force.
std::optional<std::size_t> RaiseDescriptorLimit();

// The limit in force; std::nullopt when the system sets none (Windows).
std::optional<std::size_t> DescriptorLimit();

}  // namespace velmor::platform
