// Where a program finds the settings profile "Velmor.INI" when it starts.
#pragma once

#include <string>

namespace velmor::app {

// The profile in the current folder when that folder holds one: a program
// started from a shortcut, from Explorer or from a shell keeps the file it
// was started beside. Otherwise the one in the program's folder, when that
// folder holds one: Windows starts the log-on entry in a folder of its own
// choosing (usually C:\Windows\System32), and the entry is a bare
// executable path with no place for a working folder, so that is where the
// settings written beside the program are found. Otherwise the current
// folder's, where the first save creates it.
std::u16string StartupProfilePath(const std::u16string& currentFolder, const std::u16string& programFolder);

// StartupProfilePath of the running program.
std::u16string FindStartupProfile();

}  // namespace velmor::app
