/*
 * Connects the dialog's window to its logic in both directions. Window messages enter through
 * OnMessage, and button clicks go on to OnCommand, which hands them to logic_; the logic reads and
 * changes the controls, shows prompts and closes the dialog by calling back through the view
 * methods. Those methods work on Handle(), so they depend on the window that DoModal's run
 * creates.
 */
#include "ui/win32/settings_dialog.h"

#include "platform/win32/wide.h"
#include "resources/resource.h"
#include "ui/win32/window_text.h"

namespace velmor::ui {

CSettingsDialog::CSettingsDialog(HINSTANCE resources, const app::SettingsStore& settings, Prompts& prompts,
                                 SettingsDialogEnvironment environment)
    : resources_(resources), prompts_(prompts), logic_(*this, settings, std::move(environment)) {}

INT_PTR CSettingsDialog::DoModal(HWND owner) { return RunModal(resources_, IDD_SETTINGS, owner); }

INT_PTR CSettingsDialog::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      logic_.OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      // Only clicks: the edit fields report changes under their own ids.
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      // BN_CLICKED is 0, so the IDOK and IDCANCEL that the dialog manager sends for Enter and Esc
      // get here as well.
      OnCommand(LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

// The row lookups give a negative number for an id that is not theirs; row 0 is a real row, hence
// the tests for >= 0.
void CSettingsDialog::OnCommand(int id) {
  if (const int row = SettingsDialogLogic::BrowseRowOf(id); row >= 0) {
    logic_.OnBrowseLinkFolder(row);
  } else if (const int cleared = SettingsDialogLogic::ClearRowOf(id); cleared >= 0) {
    logic_.OnClearLinkFolder(cleared);
  } else if (id == IDC_ACQUIRE_LINK_FOLDERS) {
    logic_.OnAcquireLinkFolders();
  } else if (id == IDOK) {
    logic_.OnSaveSettings();
  } else if (id == IDCANCEL) {
    // Cancel and the close box: nothing is saved.
    End(IDCANCEL);
  }
}

std::u16string CSettingsDialog::FieldText(int field) const { return WindowText(GetDlgItem(Handle(), field)); }

void CSettingsDialog::SetFieldText(int field, const std::u16string& text) {
  SetDlgItemTextW(Handle(), field, platform::Wide(text));
}

// EM_LIMITTEXT holds back typing and pasting only; text put in by SetFieldText may be longer.
void CSettingsDialog::LimitFieldText(int field, int characters) {
  SendDlgItemMessageW(Handle(), field, EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
}

bool CSettingsDialog::IsAutoStartChecked() const { return IsDlgButtonChecked(Handle(), IDC_AUTO_START) == BST_CHECKED; }

void CSettingsDialog::SetAutoStartChecked(bool checked) {
  CheckDlgButton(Handle(), IDC_AUTO_START, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CSettingsDialog::ShowConfirmMessage(const std::u16string& text) {
  prompts_.ShowExclamation(Handle(), text, kConfirmCaption);
}

std::u16string CSettingsDialog::BrowseForLinkFolder(const std::u16string& title, const std::u16string& initialFolder) {
  return prompts_.BrowseForFolder(Handle(), title, initialFolder);
}

void CSettingsDialog::EndDialog(bool ok) { End(ok ? IDOK : IDCANCEL); }

}  // namespace velmor::ui
