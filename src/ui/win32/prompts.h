// The two system dialogs that the program puts in front of the user besides
// its own: message boxes and the folder browser. Behind an interface so that
// tests can drive the program's dialogs without a person to answer them.
#pragma once

#include <windows.h>

#include <string>

namespace velmor::ui {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A message box with one OK button and the exclamation icon.
  virtual void ShowExclamation(HWND owner, const std::u16string& text, const std::u16string& caption) = 0;
  // A browser of file-system folders with initialFolder selected at first:
  // the chosen folder's full path, an empty text when cancelled, or
  // initialFolder when the chosen item has no file-system path.
  virtual std::u16string BrowseForFolder(HWND owner, const std::u16string& title,
                                         const std::u16string& initialFolder) = 0;
};

// MessageBoxW and SHBrowseForFolderW.
class SystemPrompts final : public Prompts {
 public:
  void ShowExclamation(HWND owner, const std::u16string& text, const std::u16string& caption) override;
  std::u16string BrowseForFolder(HWND owner, const std::u16string& title, const std::u16string& initialFolder) override;
};

}  // namespace velmor::ui
