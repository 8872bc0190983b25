#include "platform/descriptor_limit.h"

namespace velmor::platform {

// Sockets and file handles are bounded by memory only.
std::optional<std::size_t> DescriptorLimit() { return std::nullopt; }

std::optional<std::size_t> RaiseDescriptorLimit() { return std::nullopt; }

}  // namespace velmor::platform
