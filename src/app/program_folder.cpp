/*
 * Works out the program's folders as text ending in the path separator, so that a file name can be
 * appended directly. PlacesIn only joins text; making the folders is left to EnsureFolder.
 */
#include "app/program_folder.h"

#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace velmor::app {

std::u16string FolderOfExecutable(const std::u16string& executablePath) {
  return platform::FolderOfPath(executablePath);
}

std::u16string ProgramFolder() { return FolderOfExecutable(platform::ExecutablePath()); }

Places PlacesIn(std::u16string programFolder) {
  // Copied first, because the next line moves programFolder away.
  const std::u16string dataParent = programFolder;
  return PlacesIn(std::move(programFolder), dataParent);
}

Places PlacesIn(std::u16string programFolder, const std::u16string& dataParent) {
  programFolder = platform::WithTrailingSeparator(std::move(programFolder));
  const std::u16string parent = platform::WithTrailingSeparator(dataParent);
  Places places;
  places.dataFolder = parent + u"DATA" + platform::kPathSeparator;
  places.pdfFolder = parent + u"PDF" + platform::kPathSeparator;
  places.pdfToolLibrary = programFolder + platform::LibraryFileName(u"pdftool");
  places.programFolder = std::move(programFolder);
  return places;
}

Places ProgramPlaces() { return PlacesIn(ProgramFolder(), platform::ProgramDataFolder()); }

bool EnsureFolder(const std::u16string& path) {
  if (platform::PathExists(path)) return true;
  std::u16string p = path;
  while (!p.empty() && p.back() == platform::kPathSeparator) p.pop_back();
  // Exactly one final separator lets the loop handle the last folder like its parents.
  p += platform::kPathSeparator;
  bool result = false;
  // Starting at 1 skips a leading separator, whose prefix would be empty. For /a/b the prefixes
  // are /a, then /a/b.
  for (std::size_t pos = 1; pos < p.size(); ++pos) {
    if (p[pos] != platform::kPathSeparator) continue;
    const std::u16string q = p.substr(0, pos);
    // A failed parent does not stop the walk; each later attempt overwrites the result.
    if (!platform::PathExists(q) && !platform::IsDriveDesignator(q)) result = platform::CreateFolder(q);
  }
  return result;
}

}  // namespace velmor::app
