// A Start-menu shortcut of the current user, read as the shell reads it: the
// program it starts and the folder it starts it in.
#pragma once

#include <optional>
#include <string>

namespace velmor::test {

struct ShortcutTarget {
  std::u16string program;
  std::u16string workingFolder;
};

// The shortcut of that name (with ".lnk") in the user's Start-menu programs
// folder; std::nullopt when it is not there or cannot be read.
std::optional<ShortcutTarget> ReadStartMenuShortcut(const std::u16string& name);

}  // namespace velmor::test
