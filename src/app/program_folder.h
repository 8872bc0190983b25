// Where the program keeps what it writes itself: "DATA" (catalog files) and
// "PDF" (export working folders), beside its executable, or in the state
// folder that a service manager gives it (platform::ProgramDataFolder).
#pragma once

#include <string>

namespace velmor::app {

// The places that the catalog scan and the export work in. The programs
// build them once at start-up (ProgramPlaces) and hand them on; tests build
// their own around temporary folders (PlacesIn).
struct Places {
  std::u16string programFolder;   // ends in the path separator
  std::u16string dataFolder;      // "DATA", ending in the separator: the catalog files
  std::u16string pdfFolder;       // "PDF", ending in the separator: the export working folders
  std::u16string pdfToolLibrary;  // the full path from which the PDF tool library is loaded
};

// The places under a program folder (a missing final separator is added),
// with the PDF tool library beside the program: it is never searched for, so
// a library missing there is not taken from anywhere else.
Places PlacesIn(std::u16string programFolder);
// The same with "DATA" and "PDF" under another folder (a missing final
// separator is added); the library stays beside the program.
Places PlacesIn(std::u16string programFolder, const std::u16string& dataParent);
// The places of the running program: its folder, with "DATA" and "PDF"
// under platform::ProgramDataFolder().
Places ProgramPlaces();

// The folder of the running executable, ending in the path separator.
std::u16string ProgramFolder();
// The same for a given executable path (drive and folder kept, file name dropped).
std::u16string FolderOfExecutable(const std::u16string& executablePath);

// Makes sure a folder exists, creating missing parents on the way. True when
// something already exists at path (even a file), otherwise the outcome of the
// last creation attempted; false when nothing could be attempted.
bool EnsureFolder(const std::u16string& path);

}  // namespace velmor::app
