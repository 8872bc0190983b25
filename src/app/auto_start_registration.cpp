#include "app/auto_start_registration.h"

#include "platform/autostart_entry.h"
#include "platform/file_system.h"

namespace velmor::app {

bool AutoStartEntryMatches(const std::optional<std::u16string>& entry, const std::u16string& executablePath) {
  return entry && !executablePath.empty() && entry->size() >= executablePath.size() &&
         entry->compare(0, executablePath.size(), executablePath) == 0;
}

bool IsAutoStartRegistered() {
  return AutoStartEntryMatches(platform::ReadAutoStartCommand(), platform::ExecutablePath());
}

void RegisterAutoStart() {
  const std::u16string path = platform::ExecutablePath();
  if (!path.empty()) platform::WriteAutoStartCommand(path);
}

void UnregisterAutoStart() { platform::DeleteAutoStartCommand(); }

}  // namespace velmor::app
