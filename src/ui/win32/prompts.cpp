#include "ui/win32/prompts.h"

#include <objbase.h>
#include <shlobj.h>

#include "platform/win32/wide.h"

namespace velmor::ui {
namespace {

// The shell's folder browser needs COM on the calling thread; it is started
// here for the browser's lifetime unless the thread already has it.
class ComApartment {
 public:
  ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialized_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

class ItemIdList {
 public:
  explicit ItemIdList(PIDLIST_ABSOLUTE list) : list_(list) {}
  ~ItemIdList() { CoTaskMemFree(list_); }
  ItemIdList(const ItemIdList&) = delete;
  ItemIdList& operator=(const ItemIdList&) = delete;
  PIDLIST_ABSOLUTE Get() const { return list_; }

 private:
  PIDLIST_ABSOLUTE list_;
};

// The initial selection can only be set once the browser window exists.
int CALLBACK SelectInitialFolder(HWND browser, UINT message, LPARAM, LPARAM initialFolder) {
  if (message == BFFM_INITIALIZED) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, initialFolder);
  return 0;
}

}  // namespace

void SystemPrompts::ShowExclamation(HWND owner, const std::u16string& text, const std::u16string& caption) {
  MessageBoxW(owner, platform::Wide(text), platform::Wide(caption), MB_OK | MB_ICONEXCLAMATION);
}

std::u16string SystemPrompts::BrowseForFolder(HWND owner, const std::u16string& title,
                                              const std::u16string& initialFolder) {
  const ComApartment com;
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = platform::Wide(title);
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = SelectInitialFolder;
  info.lParam = reinterpret_cast<LPARAM>(platform::Wide(initialFolder));
  const PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return {};
  const ItemIdList list(chosen);
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(list.Get(), path)) return initialFolder;
  return platform::FromWide(path);
}

}  // namespace velmor::ui
