// Start at log-on. The setting is on when the per-user entry exists and its
// text begins with this executable's path, compared exactly (case included):
// a path followed by arguments is on; another copy's path, a quoted path or
// the path in other letter case is off.
#pragma once

#include <optional>
#include <string>

namespace velmor::app {

bool IsAutoStartRegistered();
void RegisterAutoStart();    // failures are not reported
void UnregisterAutoStart();  // failures are not reported

// The rule itself, for an entry's text and an executable path.
bool AutoStartEntryMatches(const std::optional<std::u16string>& entry, const std::u16string& executablePath);

}  // namespace velmor::app
