#include <dlfcn.h>

#include "platform/dynamic_library.h"
#include "platform/posix/file_helpers.h"

namespace velmor::platform {
namespace {

class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { ::dlclose(handle_); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  EntryPoint Find(const char* name) const override {
    // POSIX guarantees that a data pointer from dlsym may be taken as a
    // function pointer.
    return reinterpret_cast<EntryPoint>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::u16string& fullPath) {
  // dlopen searches LD_LIBRARY_PATH and the system for a name without "/".
  if (fullPath.empty() || fullPath[0] != u'/' || fullPath.find(u'\0') != std::u16string::npos) return nullptr;
  // RTLD_NOW: a library with an unresolved symbol is refused here rather than
  // failing in the middle of a call. RTLD_LOCAL: its symbols stay its own.
  void* handle = ::dlopen(posix::NativePath(fullPath).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::make_unique<PosixLibrary>(handle);
}

void RestrictLibrarySearch() {}

std::u16string LibraryFileName(std::u16string_view baseName) { return u"lib" + std::u16string(baseName) + u".so"; }

}  // namespace velmor::platform
