// Start at log-on. The setting is on when the per-user entry exists and its
// text begins with the path of the program that it starts (this executable on
// Windows, velmor-manager beside it on POSIX), compared exactly (case
// included): a path followed by arguments is on; another copy's path, a
// quoted path or the path in other letter case is off.
#pragma once

#include <optional>
#include <string>

namespace velmor::app {

bool IsAutoStartRegistered();
// profilePath: the settings that the program is to read when the entry
// starts it; where the entry can name a working folder (POSIX), it names
// that file's folder. False when the entry could not be written, or names
// a program that it could never start (platform::CanAutoStartProgram).
bool RegisterAutoStart(const std::u16string& profilePath);
void UnregisterAutoStart();  // failures are not reported

// The rule itself, for an entry's text and an executable path.
bool AutoStartEntryMatches(const std::optional<std::u16string>& entry, const std::u16string& executablePath);

}  // namespace velmor::app
