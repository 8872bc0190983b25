/*
 * Asks the shell for the user's Programs folder, then has the shell's own link object load the
 * named file there and copies out its two paths, a failed lookup or link call ending in nullopt.
 */
#include "start_menu_shortcut.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/win32/wide.h"

namespace velmor::test {
namespace {

// Releases a COM interface at the end of its scope.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  Interface* operator->() const { return pointer_; }
  // Overwrites the pointer without releasing it, so pass it only while the holder is empty.
  void** Out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

std::u16string ProgramsFolder() {
  wchar_t* folder = nullptr;
  std::u16string text;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder))) text = platform::FromWide(folder);
  // Runs after a failed lookup too; freeing null does nothing.
  CoTaskMemFree(folder);
  return text;
}

}  // namespace

std::optional<ShortcutTarget> ReadStartMenuShortcut(const std::u16string& name) {
  const std::u16string folder = ProgramsFolder();
  if (folder.empty()) return std::nullopt;
  const std::u16string path = folder + u"\\" + name;

  // The shell's link object lives in a single-threaded apartment; undo only
  // an initialisation of our own.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<ShortcutTarget> result;
  {
    // This inner scope releases both interfaces before COM is uninitialised below.
    ComPointer<IShellLinkW> link;
    ComPointer<IPersistFile> file;
    wchar_t program[MAX_PATH] = {};
    wchar_t working[MAX_PATH] = {};
    // Load must precede the getters, which read the loaded link. SLGP_RAWPATH leaves environment
    // variables such as %windir% unexpanded.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.Out())) &&
        SUCCEEDED(file->Load(platform::Wide(path), STGM_READ)) &&
        SUCCEEDED(link->GetPath(program, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
        SUCCEEDED(link->GetWorkingDirectory(working, MAX_PATH))) {
      result = ShortcutTarget{platform::FromWide(program), platform::FromWide(working)};
    }
  }
  // S_FALSE, meaning COM was already initialised on this thread, also counts as success and needs
  // this balancing call.
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

}  // namespace velmor::test
