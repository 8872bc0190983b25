/*
 * Cuts the value at its first colon, so "/var/lib/a:/var/lib/b" gives "/var/lib/a"; without a
 * colon the whole value is taken.
 */
#include "platform/posix/state_folder.h"

namespace velmor::platform::posix {

std::optional<std::string> ServiceStateFolder(const char* stateDirectory) {
  if (stateDirectory == nullptr) return std::nullopt;
  const std::string_view value(stateDirectory);
  const std::string_view first = value.substr(0, value.find(':'));
  if (first.empty() || first.front() != '/') return std::nullopt;
  return std::string(first);
}

}  // namespace velmor::platform::posix
