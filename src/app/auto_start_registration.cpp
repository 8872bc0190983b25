/*
 * Turns start at log-on on and off through a single per-user entry, and answers whether it is on
 * by comparing that entry's text with the same program path that registering writes.
 */
#include "app/auto_start_registration.h"

#include "platform/autostart_entry.h"
#include "platform/file_system.h"

namespace velmor::app {

bool AutoStartEntryMatches(const std::optional<std::u16string>& entry, const std::u16string& executablePath) {
  // An empty path would be a prefix of every entry, so it counts as no match.
  return entry && !executablePath.empty() && entry->size() >= executablePath.size() &&
         entry->compare(0, executablePath.size(), executablePath) == 0;
}

bool IsAutoStartRegistered() {
  return AutoStartEntryMatches(platform::ReadAutoStartCommand(), platform::AutoStartProgramPath());
}

bool RegisterAutoStart(const std::u16string& profilePath) {
  const std::u16string program = platform::AutoStartProgramPath();
  if (program.empty()) return false;
  // The folder without its final separator, as a working folder is named.
  std::u16string folder = platform::FolderOfPath(profilePath);
  // A drive's root keeps its separator, since C: alone names that drive's current folder.
  if (folder.size() > 1 && folder.back() == platform::kPathSeparator &&
      !platform::IsDriveDesignator(folder.substr(0, folder.size() - 1)))
    folder.pop_back();
  return platform::WriteAutoStartCommand(program, folder);
}

void UnregisterAutoStart() { platform::DeleteAutoStartCommand(); }

}  // namespace velmor::app
