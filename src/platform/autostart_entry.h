// The per-user "start at log-on" entry. Windows: the value "VelmorManager" of
// HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run. POSIX: the
// XDG autostart entry $XDG_CONFIG_HOME/autostart/VelmorManager.desktop, whose
// Exec= line plays the part of the value's text.
#pragma once

#include <optional>
#include <string>

namespace velmor::platform {

// The entry's command text; std::nullopt when there is none or it cannot be read.
std::optional<std::u16string> ReadAutoStartCommand();
// Sets the entry to the executable path, replacing earlier data.
bool WriteAutoStartCommand(const std::u16string& executablePath);
// Removes the entry; an absent entry is no error.
bool DeleteAutoStartCommand();

}  // namespace velmor::platform
