// What the settings dialog does, free of any window: what it shows when it
// opens, the browse, clear and acquire rules for the link-folder rows, the
// checks of OK in their order with their messages, and the saving order. The
// Win32 dialog (win32/settings_dialog.h) is a view that this logic drives.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/settings_store.h"

namespace velmor::ui {

// Messages of the dialog; all are shown with kConfirmCaption.
inline constexpr char16_t kConfirmCaption[] = u"確認";
inline constexpr char16_t kPasswordMismatchMessage[] = u"パスワードが一致しません。\nもう一度ご確認下さい。";
inline constexpr char16_t kInvalidPortMessage[] = u"不正なポート番号が入力されています。\nもう一度ご確認下さい。";
inline constexpr char16_t kNotALinkFolderMessage[] =
    u"指定されたフォルダはリンクフォルダではない可能性があります。\nもう一度ご確認下さい。";
// A password that the per-user protection cannot take is never stored in the
// clear; the user is told that nothing was saved.
inline constexpr char16_t kPasswordNotProtectedMessage[] =
    u"パスワードを暗号化できないため、設定を保存できませんでした。\nもう一度お試し下さい。";
inline constexpr char16_t kBrowseTitle[] = u"リンクフォルダに指定しているフォルダを選択して下さい。";

// One link-folder row of the dialog; its key in Velmor.INI is the one of
// app::kLinkFolderKeys at the same place.
struct LinkFolderRow {
  int field;  // the read-only edit that shows the folder
  int browseButton;
  int clearButton;
  const char16_t* showStateKey;   // in section "Folder" of the library's commoninfo.ini
  const char16_t* linkFolderKey;  // likewise
};
inline constexpr std::size_t kLinkFolderRowCount = app::kLinkFolderKeys.size();
extern const std::array<LinkFolderRow, kLinkFolderRowCount> kLinkFolderRows;

// The dialog's fields as texts, as OK finds them.
struct SettingsForm {
  std::array<std::u16string, kLinkFolderRowCount> linkFolders;  // rows 1, 2, 3
  std::u16string password;
  std::u16string passwordConfirmation;
  std::u16string port;
  bool autoStart = false;
};

// The checks of OK, in their order: the message of the first that fails, or
// std::nullopt when the form may be saved.
std::optional<std::u16string> ValidateSettings(const SettingsForm& form);

// Start at log-on, as the dialog reads and changes it.
struct AutoStartOperations {
  std::function<bool()> isRegistered;
  // Takes the profile that the program is to read when the entry starts it.
  std::function<void(const std::u16string&)> registerAutoStart;
  std::function<void()> unregisterAutoStart;
};
// The per-user Run value of this executable.
AutoStartOperations SystemAutoStart();

enum class SaveOutcome {
  Saved,
  // The password could not be protected; nothing was saved.
  PasswordNotProtected,
};

// Saves a validated form: first the start at log-on, then the five profile
// keys in the order LinkFolder1, LinkFolder2, LinkFolder3, AuthPass, PortNO
// (the port text as typed). The password is protected before anything is
// written, so that a password that cannot be protected leaves everything as
// it was. Write failures are not reported.
SaveOutcome SaveSettings(const SettingsForm& form, const app::SettingsStore& store,
                         const AutoStartOperations& autoStart);

// The library's per-user settings file below the roaming application-data folder.
std::u16string CommonInfoPath(const std::u16string& appDataFolder);

// "自動取得": the three rows' new texts from the library's commoninfo.ini, or
// std::nullopt when the file does not exist (no field changes then). A row
// whose "ShowState" is exactly 1 gets its "LinkFolder" value as read, "None"
// when the key is absent; every other row is emptied.
std::optional<std::array<std::u16string, kLinkFolderRowCount>> AcquireLinkFolders(const std::u16string& commonInfoPath);

// What the dialog's window gives the logic.
class SettingsDialogView {
 public:
  virtual ~SettingsDialogView() = default;
  virtual std::u16string FieldText(int field) const = 0;
  virtual void SetFieldText(int field, const std::u16string& text) = 0;
  virtual void LimitFieldText(int field, int characters) = 0;
  virtual bool IsAutoStartChecked() const = 0;
  virtual void SetAutoStartChecked(bool checked) = 0;
  // A message box owned by the dialog: the text, kConfirmCaption, an
  // exclamation icon and one OK button.
  virtual void ShowConfirmMessage(const std::u16string& text) = 0;
  // The folder browser, owned by the dialog, starting at initialFolder: the
  // chosen folder, an empty text when cancelled, or initialFolder when the
  // chosen item has no file-system path.
  virtual std::u16string BrowseForLinkFolder(const std::u16string& title, const std::u16string& initialFolder) = 0;
  virtual void EndDialog(bool ok) = 0;
};

// The system facts that the dialog reads besides the profile.
struct SettingsDialogEnvironment {
  AutoStartOperations autoStart;
  // The computer's first IPv4 address as dotted decimal, empty when it cannot be had.
  std::function<std::u16string()> lookUpHostAddress;
  // The current user's roaming application-data folder, if there is one.
  std::function<std::optional<std::u16string>()> appDataFolder;
};

class SettingsDialogLogic {
 public:
  SettingsDialogLogic(SettingsDialogView& view, const app::SettingsStore& store, SettingsDialogEnvironment environment);

  void OnInitDialog();
  void OnBrowseLinkFolder(int row);  // row 0, 1 or 2
  void OnClearLinkFolder(int row);
  void OnAcquireLinkFolders();
  void OnSaveSettings();

  // The row of a button's id, for the view's command dispatch; -1 for none.
  static int BrowseRowOf(int buttonId);
  static int ClearRowOf(int buttonId);

 private:
  SettingsForm ReadForm() const;

  SettingsDialogView& view_;
  const app::SettingsStore& store_;
  SettingsDialogEnvironment environment_;
};

}  // namespace velmor::ui
