// Where the program keeps what it writes itself: beside its executable, in
// "DATA" (catalog files) and "PDF" (export working folders).
#pragma once

#include <string>

namespace velmor {

// The folder of the running executable, ending in the path separator.
std::u16string ProgramFolder();
// The same for a given executable path (drive and folder kept, file name dropped).
std::u16string FolderOfExecutable(const std::u16string& executablePath);

// Makes sure a folder exists, creating missing parents on the way. True when
// something already exists at path (even a file), otherwise the outcome of the
// last creation attempted; false when nothing could be attempted.
bool EnsureFolder(const std::u16string& path);

}  // namespace velmor
