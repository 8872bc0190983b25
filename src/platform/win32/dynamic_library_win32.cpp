#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/win32/wide.h"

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

// A drive's root and folder ("C:\\...") or a UNC path ("\\\\server\\..."):
// names that LoadLibraryW takes as they are, without a search.
bool IsFullPath(const std::u16string& path) {
  const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && path[1] == u':' && separator(path[2])) return true;
  return path.size() >= 3 && separator(path[0]) && separator(path[1]);
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::u16string& fullPath) {
  if (fullPath.find(u'\0') != std::u16string::npos || !IsFullPath(fullPath)) return nullptr;
  // A library that is damaged or misses a dependency must not stop the
  // server's only thread behind a system error box: the load just fails.
  DWORD previousMode = 0;
  const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE module = LoadLibraryW(Wide(fullPath));
  if (modeSet) SetThreadErrorMode(previousMode, nullptr);
  if (module == nullptr) return nullptr;
  return std::make_unique<Win32Library>(module);
}

void RestrictLibrarySearch() {
  // SetDefaultDllDirectories exists from Windows 8 (and Windows 7 with
  // KB2533623); looked up here, so that the program still starts without it.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  constexpr DWORD kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(kSearchDefaultDirs)) return;
  // Without it, at least the working folder leaves the search order.
  SetDllDirectoryW(L"");
}

std::u16string LibraryFileName(std::u16string_view baseName) { return std::u16string(baseName) + u".dll"; }

}  // namespace velmor::platform
