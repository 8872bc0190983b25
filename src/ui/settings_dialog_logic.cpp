/*
 * Fills the settings dialog from the store and the system, and on OK reads the fields back, checks
 * them and saves them. SettingsDialogLogic touches controls only through the view and hands a
 * plain SettingsForm to the free functions, which know nothing of the dialog. kLinkFolderRows and
 * app::kLinkFolderKeys are walked with one shared index, so both must keep the same row order.
 * Browse, clear and acquire change field texts only; nothing is stored before OnSaveSettings.
 */
#include "ui/settings_dialog_logic.h"

#include "app/auto_start_registration.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "resources/resource.h"

namespace velmor::ui {
namespace {

// The library's settings file, section and default text.
constexpr char16_t kCommonInfoSection[] = u"Folder";
constexpr char16_t kCommonInfoDefault[] = u"None";
constexpr unsigned kCommonInfoCapacity = 2048;

std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  return platform::WithTrailingSeparator(folder).append(name);
}

}  // namespace

// The size comes from app::kLinkFolderKeys, not from this list. A fourth key without a fourth row
// here would still compile and leave an entry with control ids 0 and null key pointers.
const std::array<LinkFolderRow, kLinkFolderRowCount> kLinkFolderRows{{
    {IDC_LINK_FOLDER_1, IDC_BROWSE_LINK_FOLDER_1, IDC_CLEAR_LINK_FOLDER_1, u"ShowState1", u"LinkFolder1"},
    {IDC_LINK_FOLDER_2, IDC_BROWSE_LINK_FOLDER_2, IDC_CLEAR_LINK_FOLDER_2, u"ShowState2", u"LinkFolder2"},
    {IDC_LINK_FOLDER_3, IDC_BROWSE_LINK_FOLDER_3, IDC_CLEAR_LINK_FOLDER_3, u"ShowState3", u"LinkFolder3"},
}};

std::optional<std::u16string> ValidateSettings(const SettingsForm& form) {
  // With differing passwords and a bad port, only the password message is returned; the port
  // message has to wait for the next OK.
  if (form.password != form.passwordConfirmation) return std::u16string(kPasswordMismatchMessage);
  if (!app::IsAcceptedPortText(form.port)) return std::u16string(kInvalidPortMessage);
  return std::nullopt;
}

AutoStartOperations SystemAutoStart() {
  return {[] { return app::IsAutoStartRegistered(); },
          [](const std::u16string& profilePath) { app::RegisterAutoStart(profilePath); },
          [] { app::UnregisterAutoStart(); }};
}

SaveOutcome SaveSettings(const SettingsForm& form, const app::SettingsStore& store,
                         const AutoStartOperations& autoStart) {
  const std::optional<app::StoredPassword> password = store.ProtectPassword(form.password);
  if (!password) return SaveOutcome::PasswordNotProtected;
  if (form.autoStart) {
    autoStart.registerAutoStart(store.ProfilePath());
  } else {
    // Runs on every save with the box clear, even if no entry was ever registered, so the
    // operation must cope with that.
    autoStart.unregisterAutoStart();
  }
  // Empty texts are passed on as well, so that a row the user cleared is not skipped.
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    store.WriteProfileText(app::kSectionLinkFolder, app::kLinkFolderKeys[row], form.linkFolders[row]);
  }
  store.WritePassword(*password);
  store.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, form.port);
  return SaveOutcome::Saved;
}

std::u16string CommonInfoPath(const std::u16string& appDataFolder) {
  return Join(Join(Join(appDataFolder, u"Tarvo"), u"SorelPersonal"), u"commoninfo.ini");
}

std::optional<std::array<std::u16string, kLinkFolderRowCount>> AcquireLinkFolders(
    const std::u16string& commonInfoPath) {
  if (!platform::PathExists(commonInfoPath)) return std::nullopt;
  const platform::ProfileReader reader(commonInfoPath);
  // All rows start empty and only a state of 1 fills one. With states 1, 0 and a missing key (read
  // as 0), the first row gets its folder and the other two come back empty.
  std::array<std::u16string, kLinkFolderRowCount> folders;
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    if (reader.ReadInt(kCommonInfoSection, kLinkFolderRows[row].showStateKey, 0) == 1) {
      folders[row] = reader.ReadString(kCommonInfoSection, kLinkFolderRows[row].linkFolderKey, kCommonInfoDefault,
                                       kCommonInfoCapacity);
    }
  }
  return folders;
}

// The view and the store are kept by reference and must outlive this object; the environment is
// owned.
SettingsDialogLogic::SettingsDialogLogic(SettingsDialogView& view, const app::SettingsStore& store,
                                         SettingsDialogEnvironment environment)
    : view_(view), store_(store), environment_(std::move(environment)) {}

void SettingsDialogLogic::OnInitDialog() {
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    view_.SetFieldText(kLinkFolderRows[row].field,
                       store_.ReadProfileText(app::kSectionLinkFolder, app::kLinkFolderKeys[row]));
  }
  // Both password fields get the stored password, so that OK passes the
  // comparison when the user leaves it alone.
  const std::u16string password = store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass);
  view_.SetFieldText(IDC_PASSWORD, password);
  view_.SetFieldText(IDC_PASSWORD_CONFIRM, password);
  // The limit is on typing; the stored text is shown as it stands.
  view_.LimitFieldText(IDC_PORT, app::kPortTextLimit);
  view_.SetFieldText(IDC_PORT, store_.ReadProfileText(app::kSectionNetwork, app::kKeyPortNo));
  view_.SetAutoStartChecked(environment_.autoStart.isRegistered());
  // The lookup runs before this handler returns, so a slow one delays the dialog. ReadForm never
  // reads this field back.
  view_.SetFieldText(IDC_ADDRESS, environment_.lookUpHostAddress());
}

void SettingsDialogLogic::OnBrowseLinkFolder(int row) {
  // at() throws for a row outside 0 to 2. The -1 of BrowseRowOf becomes a huge index in the cast,
  // so callers must filter it out first.
  const int field = kLinkFolderRows.at(static_cast<std::size_t>(row)).field;
  const std::u16string chosen = view_.BrowseForLinkFolder(kBrowseTitle, view_.FieldText(field));
  if (chosen.empty()) return;
  // A link folder of the library holds its index file; anything else is
  // most likely a mistake, and the row keeps what it had.
  if (!platform::PathExists(Join(chosen, u"Folder.ini"))) {
    view_.ShowConfirmMessage(kNotALinkFolderMessage);
    return;
  }
  view_.SetFieldText(field, chosen);
}

void SettingsDialogLogic::OnClearLinkFolder(int row) {
  view_.SetFieldText(kLinkFolderRows.at(static_cast<std::size_t>(row)).field, u"");
}

void SettingsDialogLogic::OnAcquireLinkFolders() {
  const std::optional<std::u16string> appData = environment_.appDataFolder();
  if (!appData) return;
  const auto folders = AcquireLinkFolders(CommonInfoPath(*appData));
  if (!folders) return;
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    // Replaces all three texts, so a row that came back empty also wipes a folder chosen earlier
    // in this dialog.
    view_.SetFieldText(kLinkFolderRows[row].field, (*folders)[row]);
  }
}

SettingsForm SettingsDialogLogic::ReadForm() const {
  SettingsForm form;
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    form.linkFolders[row] = view_.FieldText(kLinkFolderRows[row].field);
  }
  form.password = view_.FieldText(IDC_PASSWORD);
  form.passwordConfirmation = view_.FieldText(IDC_PASSWORD_CONFIRM);
  form.port = view_.FieldText(IDC_PORT);
  form.autoStart = view_.IsAutoStartChecked();
  return form;
}

void SettingsDialogLogic::OnSaveSettings() {
  // One snapshot is both checked and saved, so what is stored is exactly what passed the checks.
  const SettingsForm form = ReadForm();
  if (const auto message = ValidateSettings(form)) {
    view_.ShowConfirmMessage(*message);
    return;
  }
  if (SaveSettings(form, store_, environment_.autoStart) == SaveOutcome::PasswordNotProtected) {
    // Closing now would look like a save; the dialog stays, the user can
    // try again or cancel.
    view_.ShowConfirmMessage(kPasswordNotProtectedMessage);
    return;
  }
  view_.EndDialog(true);
}

int SettingsDialogLogic::BrowseRowOf(int buttonId) {
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    if (kLinkFolderRows[row].browseButton == buttonId) return static_cast<int>(row);
  }
  return -1;
}

// Same search as BrowseRowOf but over the clear buttons; the result is a zero-based row, so the
// second row's button gives 1.
int SettingsDialogLogic::ClearRowOf(int buttonId) {
  for (std::size_t row = 0; row < kLinkFolderRows.size(); ++row) {
    if (kLinkFolderRows[row].clearButton == buttonId) return static_cast<int>(row);
  }
  return -1;
}

}  // namespace velmor::ui
