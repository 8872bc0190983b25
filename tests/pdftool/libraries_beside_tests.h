// The build puts the PDF tool libraries under test beside the test program.
#pragma once

#include <string>

#include "app/program_folder.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"

namespace velmor::test {

inline std::u16string TestProgramFolder() { return app::FolderOfExecutable(platform::ExecutablePath()); }

// The full path of a shared library built beside the test program, by its
// base name: pdftool.dll on Windows, libpdftool.so elsewhere.
inline std::u16string LibraryBesideTests(const std::u16string& baseName) {
  return TestProgramFolder() + platform::LibraryFileName(baseName);
}

}  // namespace velmor::test
