// A library of code loaded at run time, such as the PDF tool library that sits
// beside the program. The library stays loaded for as long as the object lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmor::platform {

class DynamicLibrary {
 public:
  // The neutral type in which entry points are handed out; the caller casts
  // to the entry point's real type, which only it knows.
  using EntryPoint = void (*)();

  // Loads the library at that full path, and never one found by searching:
  // a relative path or a bare name is refused, so that a library missing from
  // the program's folder is not taken from the working folder or PATH instead.
  // nullptr when the library cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Load(const std::u16string& fullPath);

  virtual ~DynamicLibrary() = default;

  // The entry point of that exported name; nullptr when the library has none.
  virtual EntryPoint Find(const char* name) const = 0;
};

// The file name of a library built under that base name: "pdftool.dll" on
// Windows, "libpdftool.so" on POSIX.
std::u16string LibraryFileName(std::u16string_view baseName);

// Makes the process's own library search safe; call once at start-up, before
// any library is loaded. Windows: the libraries that the system loads by name
// (those that a library needs, and system libraries loaded late) are then
// looked for only in the program's folder and the system folders, never in
// the working folder or on PATH. POSIX: nothing to do.
void RestrictLibrarySearch();

}  // namespace velmor::platform
