// The per-user "start at log-on" entry. Windows: the value "VelmorManager" of
// HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run. POSIX: the
// XDG autostart entry $XDG_CONFIG_HOME/autostart/VelmorManager.desktop, whose
// Exec= line plays the part of the value's text.
#pragma once

#include <optional>
#include <string>

namespace velmor::platform {

// The program that the entry starts. Windows: this executable, the desktop
// program, whose settings dialog writes the entry. POSIX: velmor-manager
// beside this executable, since velmor-settings writes the entry for the
// server.
std::u16string AutoStartProgramPath();

// The entry's command text; std::nullopt when there is none or it cannot be
// read. POSIX: the words of Exec= as a desktop session reads them (quotes and
// escapes undone), joined by blanks, so that a quoted path reads as the path.
std::optional<std::u16string> ReadAutoStartCommand();

// Whether an entry can start programPath at all. POSIX: not when the path
// holds "%". The XDG desktop-entry rules write it "%%", but GLib's launcher
// (the one of GNOME's and most other sessions) looks for the program under
// the doubled name before it expands it, finds none and starts nothing.
// Windows: always.
bool CanAutoStartProgram(const std::u16string& programPath);

// Sets the entry to start programPath, replacing earlier data; false, with
// nothing written, for a program that no entry can start. Windows: the
// value is the bare path, as the Run key's readers expect; a working folder
// has no place in it (a path with blanks followed by more words is read by
// guessing where the program's name ends), so workingFolder is not written
// and the program finds its settings beside itself. POSIX: Exec= the path,
// quoted by the XDG desktop-entry rules, and Path= the working
// folder unless it is empty.
bool WriteAutoStartCommand(const std::u16string& programPath, const std::u16string& workingFolder = {});

// Removes the entry; an absent entry is no error.
bool DeleteAutoStartCommand();

}  // namespace velmor::platform
