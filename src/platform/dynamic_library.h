// A library of code loaded at run time, such as the PDF tool library that sits
// beside the program. The library stays loaded for as long as the object lives.
#pragma once

#include <memory>
#include <string>

namespace velmor::platform {

class DynamicLibrary {
 public:
  // The neutral type in which entry points are handed out; the caller casts
  // to the entry point's real type, which only it knows.
  using EntryPoint = void (*)();

  // Windows: LoadLibraryW, so a bare file name is searched for in the
  // program's folder first. POSIX: dlopen of the path as given, which should
  // be a full path. nullptr when the library cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Load(const std::u16string& pathOrName);

  virtual ~DynamicLibrary() = default;

  // The entry point of that exported name; nullptr when the library has none.
  virtual EntryPoint Find(const char* name) const = 0;
};

}  // namespace velmor::platform
