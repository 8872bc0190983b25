#include <windows.h>

#include "platform/dynamic_library.h"

namespace velmor::platform {
namespace {

class Win32Library final : public DynamicLibrary {
 public:
  explicit Win32Library(HMODULE module) : module_(module) {}
  ~Win32Library() override { FreeLibrary(module_); }
  Win32Library(const Win32Library&) = delete;
  Win32Library& operator=(const Win32Library&) = delete;

  EntryPoint Find(const char* name) const override {
    return reinterpret_cast<EntryPoint>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::u16string& pathOrName) {
  if (pathOrName.empty() || pathOrName.find(u'\0') != std::u16string::npos) return nullptr;
  // A library that is damaged or misses a dependency must not stop the
  // server's only thread behind a system error box: the load just fails.
  DWORD previousMode = 0;
  const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(pathOrName.c_str()));
  if (modeSet) SetThreadErrorMode(previousMode, nullptr);
  if (module == nullptr) return nullptr;
  return std::make_unique<Win32Library>(module);
}

}  // namespace velmor::platform
