// What the settings dialog reads from the system besides the profile: the
// start at log-on, the computer's address and the roaming application-data
// folder.
#pragma once

#include <optional>
#include <string>

#include "ui/settings_dialog_logic.h"

namespace velmor::ui {

// The first IPv4 address that the computer's host name resolves to, as
// dotted decimal; empty when any step of the lookup fails.
std::u16string LookUpHostAddress();

// The current user's roaming application-data folder (CSIDL_APPDATA).
std::optional<std::u16string> RoamingAppDataFolder();

SettingsDialogEnvironment SystemSettingsEnvironment();

}  // namespace velmor::ui
