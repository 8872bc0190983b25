// The settings dialog's decisions, driven through a recording view: the
// real settings store on a profile in a temporary folder, and start at
// log-on as recorded calls.
#include "ui/settings_dialog_logic.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "resources/resource.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"

namespace velmor::ui {
namespace {

// Stands in for the window. Tests write into `fields` to play the user typing and read it to see
// what the logic showed. EndDialog just records its argument, so the same logic object can be
// driven again after a failed save.
class RecordingView final : public SettingsDialogView {
 public:
  // Looks up with find because the method is const and because a read must not create an entry:
  // the browse test counts entries to prove that the other rows were left alone.
  std::u16string FieldText(int field) const override {
    const auto it = fields.find(field);
    return it == fields.end() ? std::u16string() : it->second;
  }
  void SetFieldText(int field, const std::u16string& text) override { fields[field] = text; }
  // The limit is noted but not applied, so a test can still put more than five characters into the
  // port field.
  void LimitFieldText(int field, int characters) override { limits[field] = characters; }
  bool IsAutoStartChecked() const override { return autoStartChecked; }
  void SetAutoStartChecked(bool checked) override { autoStartChecked = checked; }
  void ShowConfirmMessage(const std::u16string& text) override { messages.push_back(text); }
  // The answer is set beforehand in browseResult; left empty, it plays a cancelled folder picker.
  // Title and start folder are kept for checking.
  std::u16string BrowseForLinkFolder(const std::u16string& title, const std::u16string& initialFolder) override {
    browseTitles.push_back(title);
    browseStarts.push_back(initialFolder);
    return browseResult;
  }
  void EndDialog(bool ok) override { ended = ok; }

  std::map<int, std::u16string> fields;
  std::map<int, int> limits;
  bool autoStartChecked = false;
  std::vector<std::u16string> messages;
  std::vector<std::u16string> browseTitles;
  std::vector<std::u16string> browseStarts;
  std::u16string browseResult;
  // Has no value until EndDialog is called, which tells a dialog still open from one closed with
  // false.
  std::optional<bool> ended;
};

// A profile's text, whichever encoding the platform's writer chose for it.
std::u16string ProfileText(const std::string& bytes) {
  // rfind with position 0 matches at the very start or not at all. The mark is cut off, two bytes
  // here and three for UTF-8, so that it does not become a character of the text.
  if (bytes.rfind(platform::kUtf16LeMark, 0) == 0) return platform::FromUtf16Le(std::string_view(bytes).substr(2));
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return platform::FromUtf8(std::string_view(bytes).substr(3));
  return platform::AnsiToWide(bytes);
}

// Each test gets a new fixture, and with it a new folder without a profile. The file first appears
// when a test or a save writes it, and several tests take its absence as proof that nothing was
// saved.
class SettingsDialogLogicTest : public ::testing::Test {
 protected:
  SettingsDialogLogicTest() : store_(folder_.Text(u"Velmor.INI")) {}

  // The callbacks capture the fixture and read its members when they run, so a test may change
  // registered_ or appData_ after the logic is built. Registering is only recorded: it does not
  // change registered_.
  SettingsDialogEnvironment Environment() {
    SettingsDialogEnvironment environment;
    environment.autoStart.isRegistered = [this] { return registered_; };
    // Whether the profile existed at the moment tells the order of the save.
    environment.autoStart.registerAutoStart = [this](const std::u16string& profilePath) {
      registeredProfile_ = profilePath;
      calls_.push_back(platform::PathExists(store_.ProfilePath()) ? "register after profile" : "register");
    };
    environment.autoStart.unregisterAutoStart = [this] {
      calls_.push_back(platform::PathExists(store_.ProfilePath()) ? "unregister after profile" : "unregister");
    };
    environment.lookUpHostAddress = [] { return std::u16string(u"192.0.2.7"); };
    environment.appDataFolder = [this] { return appData_; };
    return environment;
  }

  // Writes straight to the profile, past the settings store. A failed ASSERT leaves this helper
  // but not the test that called it, so the test runs on, already marked as failed.
  void WriteProfile(std::u16string_view section, std::u16string_view key, const std::u16string& value) {
    ASSERT_TRUE(platform::WriteProfileEntry(store_.ProfilePath(), section, key, value));
  }

  // Members are constructed in this order: user_ comes before the rest and is destroyed last, and
  // folder_ must stand before store_, whose constructor argument is a path inside it.
  test::IsolatedUser user_;
  test::TempFolder folder_;
  app::SettingsStore store_;
  RecordingView view_;
  bool registered_ = false;
  std::vector<std::string> calls_;
  std::u16string registeredProfile_;
  std::optional<std::u16string> appData_;
};

// The port is shown as its stored text, "08080" and not 8080, and the missing second folder as an
// empty row. The stored password goes into both password fields, so an untouched dialog passes the
// check that they match.
TEST_F(SettingsDialogLogicTest, OpeningShowsTheStoredSettings) {
  WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder1, u"D:\\A");
  WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder3, u"E:\\B");
  WriteProfile(app::kSectionCommon, app::kKeyAuthPass, u"secret");
  WriteProfile(app::kSectionNetwork, app::kKeyPortNo, u"08080");
  registered_ = true;
  SettingsDialogLogic logic(view_, store_, Environment());
  logic.OnInitDialog();

  const std::map<int, std::u16string> expected{{IDC_LINK_FOLDER_1, u"D:\\A"},     {IDC_LINK_FOLDER_2, u""},
                                               {IDC_LINK_FOLDER_3, u"E:\\B"},     {IDC_PASSWORD, u"secret"},
                                               {IDC_PASSWORD_CONFIRM, u"secret"}, {IDC_PORT, u"08080"},
                                               {IDC_ADDRESS, u"192.0.2.7"}};
  // Comparing the whole map also catches a field that was filled but should not have been.
  EXPECT_EQ(view_.fields, expected);
  EXPECT_EQ(view_.limits, (std::map<int, int>{{IDC_PORT, 5}}));
  EXPECT_TRUE(view_.autoStartChecked);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_FALSE(view_.ended.has_value());
}

TEST_F(SettingsDialogLogicTest, OpeningWithoutProfileLeavesEverythingButTheAddressEmpty) {
  // Ticked beforehand, so the clear box at the end must come from OnInitDialog and not from the
  // view's initial state.
  view_.autoStartChecked = true;
  SettingsDialogLogic logic(view_, store_, Environment());
  logic.OnInitDialog();
  for (const int field :
       {IDC_LINK_FOLDER_1, IDC_LINK_FOLDER_2, IDC_LINK_FOLDER_3, IDC_PASSWORD, IDC_PASSWORD_CONFIRM, IDC_PORT}) {
    // at() throws for a field that was never set, so this asks for an explicit empty text;
    // FieldText would answer empty in both cases.
    EXPECT_EQ(view_.fields.at(field), u"") << field;
  }
  EXPECT_EQ(view_.fields.at(IDC_ADDRESS), u"192.0.2.7");
  EXPECT_FALSE(view_.autoStartChecked);
}

// No message means the form is accepted. The port is read as a leading integer, with a space and a
// sign allowed before it, and must lie from 0 to 65535, both ends included.
TEST(ValidateSettings, ChecksThePasswordThenThePort) {
  const std::u16string mismatch = kPasswordMismatchMessage;
  const std::u16string badPort = kInvalidPortMessage;
  struct Case {
    std::u16string password, confirmation, port;
    std::optional<std::u16string> message;
  } const cases[] = {
      {u"pass", u"pass", u"8080", std::nullopt},
      {u"pass", u"PASS", u"8080", mismatch},  // letter case counts
      {u"pass", u"pas", u"8080", mismatch},
      {u"", u"", u"8080", std::nullopt},  // an empty password is allowed
      {u"a", u"b", u"99999", mismatch},   // the password is checked first
      {u"", u"", u"65535", std::nullopt},
      {u"", u"", u"65536", badPort},
      {u"", u"", u"99999", badPort},
      {u"", u"", u"-1", badPort},
      {u"", u"", u"0", std::nullopt},
      {u"", u"", u"", std::nullopt},  // empty reads as 0
      {u"", u"", u"08080", std::nullopt},
      {u"", u"", u"12ab", std::nullopt},  // the leading integer, 12
      {u"", u"", u" +80", std::nullopt},
  };
  for (const Case& c : cases) {
    SettingsForm form;
    form.password = c.password;
    form.passwordConfirmation = c.confirmation;
    form.port = c.port;
    EXPECT_EQ(ValidateSettings(form), c.message)
        << platform::ToUtf8(c.password) << "/" << platform::ToUtf8(c.confirmation) << "/" << platform::ToUtf8(c.port);
  }
}

// Two failing saves on one open dialog: first passwords that differ in letter case, then matching
// ones with port 70000, above 65535. Neither may close the dialog or create the profile.
TEST_F(SettingsDialogLogicTest, AFailedCheckShowsItsMessageAndSavesNothing) {
  SettingsDialogLogic logic(view_, store_, Environment());
  logic.OnInitDialog();
  view_.fields[IDC_PASSWORD] = u"Secret";
  view_.fields[IDC_PASSWORD_CONFIRM] = u"secret";
  view_.fields[IDC_LINK_FOLDER_1] = u"D:\\A";
  logic.OnSaveSettings();
  EXPECT_EQ(view_.messages, std::vector<std::u16string>{kPasswordMismatchMessage});
  EXPECT_FALSE(view_.ended.has_value());
  EXPECT_FALSE(platform::PathExists(store_.ProfilePath()));
  EXPECT_TRUE(calls_.empty());

  view_.fields[IDC_PASSWORD_CONFIRM] = u"Secret";
  view_.fields[IDC_PORT] = u"70000";
  logic.OnSaveSettings();
  // The view keeps the first message too, so the newest one is looked at.
  EXPECT_EQ(view_.messages.back(), kInvalidPortMessage);
  EXPECT_FALSE(view_.ended.has_value());
  EXPECT_FALSE(platform::PathExists(store_.ProfilePath()));
}

TEST_F(SettingsDialogLogicTest, OkSavesStartAtLogOnFirstThenTheFiveKeysInOrder) {
  SettingsDialogLogic logic(view_, store_, Environment());
  logic.OnInitDialog();
  view_.fields[IDC_LINK_FOLDER_1] = u"D:\\A";
  view_.fields[IDC_LINK_FOLDER_3] = u"E:\\B";
  view_.fields[IDC_PASSWORD] = view_.fields[IDC_PASSWORD_CONFIRM] = u"パス";
  view_.fields[IDC_PORT] = u"08080";
  view_.autoStartChecked = true;
  logic.OnSaveSettings();

  EXPECT_EQ(view_.ended, true);
  EXPECT_TRUE(view_.messages.empty());
  // The plain "register" proves the order: the callback ran while the profile did not exist yet.
  // Had the keys been written first, the entry would read "register after profile".
  EXPECT_EQ(calls_, std::vector<std::string>{"register"});
  // The entry is to start the program with the profile just saved.
  EXPECT_EQ(registeredProfile_, store_.ProfilePath());
  // A first save lays the file out in the order of the writes.
  const std::u16string text = ProfileText(folder_.ReadFile(u"Velmor.INI"));
  // Each search starts one past the previous find, so a text that stands earlier in the file is
  // not found and the test fails. LinkFolder2 must be there although its row is empty; AuthPass is
  // matched by its key alone, and its value is read through the store below.
  std::size_t at = 0;
  for (const char16_t* expected : {u"[LinkFolder]", u"LinkFolder1=D:\\A", u"LinkFolder2=", u"LinkFolder3=E:\\B",
                                   u"[Common]", u"AuthPass=", u"[Network]", u"PortNO=08080"}) {
    const std::size_t found = text.find(expected, at);
    ASSERT_NE(found, std::u16string::npos) << platform::ToUtf8(expected) << " after offset " << at << " in\n"
                                           << platform::ToUtf8(text);
    at = found + 1;
  }
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder2), u"");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"パス");
  // The file keeps "08080" as typed, while reading it as a number gives 8080.
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), 8080u);
}

// A second store on the same profile gets a protect function that returns no bytes. The profile
// exists beforehand, so its absence can't serve as proof here; the old folder and the missing keys
// do.
TEST_F(SettingsDialogLogicTest, APasswordThatCannotBeProtectedIsReportedAndNothingIsSaved) {
  WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder1, u"D:\\Old");
  int protections = 0;
  app::PasswordProtection failing;
  failing.protect = [&](const platform::Bytes&) {
    ++protections;
    return std::optional<platform::Bytes>();
  };
  const app::SettingsStore store(store_.ProfilePath(), failing);
  SettingsDialogLogic logic(view_, store, Environment());
  logic.OnInitDialog();
  view_.fields[IDC_LINK_FOLDER_1] = u"D:\\New";
  view_.fields[IDC_PASSWORD] = view_.fields[IDC_PASSWORD_CONFIRM] = u"secret";
  view_.fields[IDC_PORT] = u"8080";
  view_.autoStartChecked = true;
  logic.OnSaveSettings();

  EXPECT_EQ(protections, 1);
  EXPECT_EQ(view_.messages, std::vector<std::u16string>{kPasswordNotProtectedMessage});
  EXPECT_FALSE(view_.ended.has_value());
  // Start at log-on is untouched although the box is ticked. The password must therefore be
  // protected before registering, which itself comes before the keys are written.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1), u"D:\\Old");
  // The default text tells a key that is missing from one that was written with an empty value.
  EXPECT_EQ(platform::ReadProfileString(store_.ProfilePath(), app::kSectionCommon, app::kKeyAuthPass, u"<absent>", 200),
            u"<absent>");
  EXPECT_EQ(platform::ReadProfileString(store_.ProfilePath(), app::kSectionNetwork, app::kKeyPortNo, u"<absent>", 200),
            u"<absent>");

  // An empty password needs no protection: the same dialog saves then.
  view_.fields[IDC_PASSWORD] = view_.fields[IDC_PASSWORD_CONFIRM] = u"";
  logic.OnSaveSettings();
  EXPECT_EQ(view_.ended, true);
  // Still the one message from the first attempt; the second save added none.
  EXPECT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1), u"D:\\New");
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), 8080u);
}

// registered_ makes OnInitDialog tick the box, and the test then clears it as a user would. The
// profile is absent, so "unregister" also shows that this call comes before the writes.
TEST_F(SettingsDialogLogicTest, OkWithTheBoxClearUnregisters) {
  registered_ = true;
  SettingsDialogLogic logic(view_, store_, Environment());
  logic.OnInitDialog();
  view_.autoStartChecked = false;
  logic.OnSaveSettings();
  EXPECT_EQ(calls_, std::vector<std::string>{"unregister"});
  EXPECT_EQ(view_.ended, true);
}

// Rows count from 0, so row 1 is IDC_LINK_FOLDER_2. A refused or cancelled choice leaves the old
// text, but only the refused one shows a message.
TEST_F(SettingsDialogLogicTest, BrowseTakesOnlyAFolderThatHoldsFolderIni) {
  test::TempFolder linkFolder;
  linkFolder.WriteFile(u"Folder.ini", "[Folder]\r\n");
  test::TempFolder otherFolder;
  const std::u16string notALinkFolder = kNotALinkFolderMessage;
  struct Case {
    std::u16string chosen;
    std::u16string fieldAfter;
    std::vector<std::u16string> messages;
  } const cases[] = {
      {linkFolder.Text(), linkFolder.Text(), {}},
      {otherFolder.Text(), u"D:\\Old", {notALinkFolder}},
      {u"", u"D:\\Old", {}},  // cancelled
  };
  for (const Case& c : cases) {
    // A new view for each case, because messages and browse calls pile up in it and are compared
    // as whole lists.
    RecordingView view;
    SettingsDialogLogic logic(view, store_, Environment());
    view.fields[IDC_LINK_FOLDER_2] = u"D:\\Old";
    view.browseResult = c.chosen;
    logic.OnBrowseLinkFolder(1);
    EXPECT_EQ(view.fields[IDC_LINK_FOLDER_2], c.fieldAfter) << platform::ToUtf8(c.chosen);
    EXPECT_EQ(view.messages, c.messages) << platform::ToUtf8(c.chosen);
    EXPECT_EQ(view.browseTitles, std::vector<std::u16string>{kBrowseTitle});
    // The picker opens at the folder that the row holds at that moment.
    EXPECT_EQ(view.browseStarts, std::vector<std::u16string>{u"D:\\Old"});
    EXPECT_EQ(view.fields.count(IDC_LINK_FOLDER_1) + view.fields.count(IDC_LINK_FOLDER_3), 0u);
  }
}

TEST_F(SettingsDialogLogicTest, ClearEmptiesOnlyItsRow) {
  SettingsDialogLogic logic(view_, store_, Environment());
  view_.fields = {{IDC_LINK_FOLDER_1, u"A"}, {IDC_LINK_FOLDER_2, u"B"}, {IDC_LINK_FOLDER_3, u"C"}};
  logic.OnClearLinkFolder(1);
  EXPECT_EQ(view_.fields, (std::map<int, std::u16string>{
                              {IDC_LINK_FOLDER_1, u"A"}, {IDC_LINK_FOLDER_2, u""}, {IDC_LINK_FOLDER_3, u"C"}}));
}

// A row of -1 means that the control is not a button of that kind: IDC_CLEAR_LINK_FOLDER_2 gives
// -1 for browse and 1 for clear, and a text field gives -1 for both.
TEST(SettingsDialogRows, ButtonsAndTheirRows) {
  struct Case {
    int id, browseRow, clearRow;
  } const cases[] = {
      {IDC_BROWSE_LINK_FOLDER_1, 0, -1},  {IDC_BROWSE_LINK_FOLDER_2, 1, -1}, {IDC_BROWSE_LINK_FOLDER_3, 2, -1},
      {IDC_CLEAR_LINK_FOLDER_1, -1, 0},   {IDC_CLEAR_LINK_FOLDER_2, -1, 1},  {IDC_CLEAR_LINK_FOLDER_3, -1, 2},
      {IDC_ACQUIRE_LINK_FOLDERS, -1, -1}, {IDC_LINK_FOLDER_1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsDialogLogic::BrowseRowOf(c.id), c.browseRow) << c.id;
    EXPECT_EQ(SettingsDialogLogic::ClearRowOf(c.id), c.clearRow) << c.id;
  }
}

// Adds a folder that plays the application-data folder. appData_ stays without a value until a
// test sets it, which plays a system where that folder cannot be found.
class AcquireTest : public SettingsDialogLogicTest {
 protected:
  // commoninfo.ini where the library keeps it, below a stand-in for the
  // roaming application-data folder.
  void WriteCommonInfo(const std::string& text) {
    const std::u16string folder =
        appDataFolder_.Text() + platform::kPathSeparator + u"Tarvo" + platform::kPathSeparator + u"SorelPersonal";
    ASSERT_TRUE(platform::CreateFolder(appDataFolder_.Text() + platform::kPathSeparator + u"Tarvo"));
    ASSERT_TRUE(platform::CreateFolder(folder));
    // Ties the path built by hand to the one the logic reads. If they differed, the file would go
    // unseen and the rows would just keep their old texts.
    ASSERT_EQ(CommonInfoPath(appDataFolder_.Text()), folder + platform::kPathSeparator + u"commoninfo.ini");
    appDataFolder_.WriteFile(u"Tarvo/SorelPersonal/commoninfo.ini", text);
  }
  void Acquire() {
    SettingsDialogLogic logic(view_, store_, Environment());
    // Old texts in all three rows let a test tell a row that was emptied from one that was left
    // alone. OnInitDialog is not called, as it would overwrite them.
    view_.fields = {{IDC_LINK_FOLDER_1, u"old1"}, {IDC_LINK_FOLDER_2, u"old2"}, {IDC_LINK_FOLDER_3, u"old3"}};
    logic.OnAcquireLinkFolders();
  }
  std::vector<std::u16string> Rows() {
    return {view_.fields[IDC_LINK_FOLDER_1], view_.fields[IDC_LINK_FOLDER_2], view_.fields[IDC_LINK_FOLDER_3]};
  }
  test::TempFolder appDataFolder_;
};

// Row 2 has a folder but state 0, so it is emptied. Row 3 is shown but has no LinkFolder3 key, so
// it gets the text "None".
TEST_F(AcquireTest, ShownRowsTakeTheirFolderAndTheOthersAreEmptied) {
  WriteCommonInfo(
      "[Folder]\r\nShowState1=1\r\nLinkFolder1=D:\\Lib1\r\nShowState2=0\r\nLinkFolder2=D:\\Lib2\r\nShowState3=1\r\n");
  appData_ = appDataFolder_.Text();
  Acquire();
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"D:\\Lib1", u"", u"None"}));
  EXPECT_TRUE(view_.messages.empty());
}

// State 2 does not count as shown, and neither does the missing ShowState3, although both rows
// have a folder. Of the 3000 characters in row 2, the first 2047 remain.
TEST_F(AcquireTest, OnlyShowStateOneCountsAndLongValuesAreCut) {
  const std::string longFolder(3000, 'x');
  WriteCommonInfo("[Folder]\r\nShowState1=2\r\nLinkFolder1=D:\\A\r\nShowState2=1\r\nLinkFolder2=" + longFolder +
                  "\r\nLinkFolder3=D:\\C\r\n");
  appData_ = appDataFolder_.Text();
  Acquire();
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"", std::u16string(2047, u'x'), u""}));
}

// Without a file to read, the rows keep their texts, unlike rows that a file marks as not shown.
// Acquire refills the old texts itself, so the second run does not depend on the first.
TEST_F(AcquireTest, NoFileOrNoApplicationDataFolderChangesNothing) {
  appData_ = appDataFolder_.Text();  // exists, but holds no commoninfo.ini
  Acquire();
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"old1", u"old2", u"old3"}));
  appData_.reset();
  Acquire();
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"old1", u"old2", u"old3"}));
  EXPECT_TRUE(view_.messages.empty());
}

}  // namespace
}  // namespace velmor::ui
