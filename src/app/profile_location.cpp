/*
 * Chooses the startup profile by testing for the file itself, first in the current folder and then
 * beside the program, and creates nothing.
 */
#include "app/profile_location.h"

#include "app/program_folder.h"
#include "app/settings_store.h"
#include "platform/file_system.h"

namespace velmor::app {

std::u16string StartupProfilePath(const std::u16string& currentFolder, const std::u16string& programFolder) {
  const std::u16string current = ProfilePathIn(currentFolder);
  if (platform::PathExists(current)) return current;
  const std::u16string besideProgram = ProfilePathIn(programFolder);
  if (platform::PathExists(besideProgram)) return besideProgram;
  // Neither file was found, so the returned path may name no existing file.
  return current;
}

std::u16string FindStartupProfile() { return StartupProfilePath(platform::CurrentDirectory(), ProgramFolder()); }

}  // namespace velmor::app
