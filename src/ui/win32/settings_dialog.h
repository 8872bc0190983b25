// The settings dialog (template 130): a view over SettingsDialogLogic, which
// decides what each button does.
#pragma once

#include <windows.h>

#include "app/settings_store.h"
#include "ui/settings_dialog_logic.h"
#include "ui/win32/dialog_window.h"
#include "ui/win32/prompts.h"

namespace velmor::ui {

class CSettingsDialog final : public DialogWindow, private SettingsDialogView {
 public:
  CSettingsDialog(HINSTANCE resources, const app::SettingsStore& settings, Prompts& prompts,
                  SettingsDialogEnvironment environment);

  // IDOK after a save, IDCANCEL otherwise.
  INT_PTR DoModal(HWND owner);
  // Closes the open dialog as キャンセル does: nothing is saved.
  void Cancel() { End(IDCANCEL); }

 private:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(int id);

  // SettingsDialogView
  std::u16string FieldText(int field) const override;
  void SetFieldText(int field, const std::u16string& text) override;
  void LimitFieldText(int field, int characters) override;
  bool IsAutoStartChecked() const override;
  void SetAutoStartChecked(bool checked) override;
  void ShowConfirmMessage(const std::u16string& text) override;
  std::u16string BrowseForLinkFolder(const std::u16string& title, const std::u16string& initialFolder) override;
  void EndDialog(bool ok) override;

  HINSTANCE resources_;
  Prompts& prompts_;
  SettingsDialogLogic logic_;
};

}  // namespace velmor::ui
