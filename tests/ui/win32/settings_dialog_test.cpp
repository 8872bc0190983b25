// The settings dialog from its real template, run modally on a GUI thread
// and driven with clicks and field texts; message boxes and the folder
// browser are recorded stand-ins. The profile is a real file, start at
// log-on the real Run value of this wine prefix.
#include "ui/win32/settings_dialog.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <optional>

#include "app/settings_store.h"
#include "gui_test_support.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/win32/wide.h"
#include "support/temp_folder.h"
#include "ui/win32/settings_environment.h"

namespace velmor::ui {
namespace {

using gui_test::Click;
using gui_test::ControlText;
using gui_test::GuiThread;
using gui_test::RecordingPrompts;

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A missing value, one that is not REG_SZ and one too long for the buffer all give std::nullopt,
// so a test expecting no value cannot tell these apart.
std::optional<std::u16string> RunValue() {
  wchar_t data[1024] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"VelmorManager", RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return platform::FromWide(data);
}

void SetRunValue(const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating null: a text of 3 characters is stored as (3 +
  // 1) * 2 = 8 bytes.
  RegSetValueExW(key, L"VelmorManager", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// Deleting a value that is not there only returns an error, which is ignored, so this can run
// before and after each test whatever the test did.
void DeleteRunValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"VelmorManager"); }

// Gives each test its own profile, application data folder and recorded prompts. The Run value is
// shared by the whole user account, so it is removed on both sides of a test; tests using it must
// not run at the same time.
class SettingsDialogTest : public ::testing::Test {
 protected:
  // folder_ is declared before store_ and so exists when the profile's path is built from it. The
  // file itself is not created here.
  SettingsDialogTest() : store_(folder_.Text(u"Velmor.INI")) { DeleteRunValue(); }
  ~SettingsDialogTest() override { DeleteRunValue(); }

  // Opens the dialog on its own thread and waits until it shows.
  HWND Open() { return Open(store_); }
  // The thread's lambda refers to the store and to this fixture but copies the environment, so the
  // store passed in must outlive the dialog. The returned window is looked up by thread, dialog
  // class and caption.
  HWND Open(const app::SettingsStore& store) {
    SettingsDialogEnvironment environment = SystemSettingsEnvironment();
    // Points the lookup at a temporary folder, so the acquire button reads a file the test wrote
    // and not the user's real one.
    environment.appDataFolder = [this] { return std::optional<std::u16string>(appData_.Text()); };
    thread_.emplace([this, &store, environment] {
      CSettingsDialog dialog(GetModuleHandleW(nullptr), store, prompts_, environment);
      return dialog.DoModal(nullptr);
    });
    return gui_test::WaitForThreadWindow(thread_->Id(), L"#32770", L"設定");
  }

  // Goes past the store and writes the raw entry, which lets a test plant values in a form the
  // dialog would not save, such as a plain password.
  void WriteProfile(std::u16string_view section, std::u16string_view key, const std::u16string& value) {
    ASSERT_TRUE(platform::WriteProfileEntry(store_.ProfilePath(), section, key, value));
  }

  velmor::test::TempFolder folder_;
  velmor::test::TempFolder appData_;
  app::SettingsStore store_;
  // The same profile, with a per-user protection that refuses every password.
  app::SettingsStore unprotectingStore_{
      store_.ProfilePath(),
      app::PasswordProtection{[](const platform::Bytes&) { return std::optional<platform::Bytes>(); },
                              platform::UnprotectData}};
  RecordingPrompts prompts_;
  // Declared last and therefore destroyed first, while the prompts, stores and folders that the
  // dialog refers to still exist.
  std::optional<GuiThread> thread_;
};

TEST_F(SettingsDialogTest, OpensWithTheStoredSettingsAndSavesWhatTheUserChanged) {
  WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder1, u"D:\\A");
  WriteProfile(app::kSectionCommon, app::kKeyAuthPass, u"secret");  // plain text, as written by hand
  // The leading zero shows that the field gets the stored text as it is: a port turned into a
  // number and back would appear as 8080.
  WriteProfile(app::kSectionNetwork, app::kKeyPortNo, u"08080");
  // The Run value names the running test program, which is what makes the start box come up
  // checked below.
  SetRunValue(platform::ExecutablePath());
  velmor::test::TempFolder linkFolder;
  // With a Folder.ini inside, the folder passes as a link folder, so browsing to it raises no
  // message.
  linkFolder.WriteFile(u"Folder.ini", "[Folder]\r\n");

  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ControlText(dialog, 1022), u"D:\\A");
  EXPECT_EQ(ControlText(dialog, 1011), u"");
  EXPECT_EQ(ControlText(dialog, 1012), u"");
  EXPECT_EQ(ControlText(dialog, 1027), u"secret");
  EXPECT_EQ(ControlText(dialog, 1030), u"secret");
  EXPECT_EQ(ControlText(dialog, 1028), u"08080");
  // Five characters are enough for the highest port, 65535.
  EXPECT_EQ(SendDlgItemMessageW(dialog, 1028, EM_GETLIMITTEXT, 0, 0), 5);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1032), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(ControlText(dialog, 1029), LookUpHostAddress());

  // Browse row 2 to a link folder, clear row 1, another port, box cleared.
  prompts_.SetBrowseResult(linkFolder.Text());
  // Button 1024 browses for the row shown in field 1011. That row is still empty, hence the empty
  // initial folder.
  Click(dialog, 1024);
  ASSERT_EQ(prompts_.Browses().size(), 1u);
  EXPECT_EQ(prompts_.Browses()[0].owner, dialog);
  EXPECT_EQ(prompts_.Browses()[0].title, u"リンクフォルダに指定しているフォルダを選択して下さい。");
  EXPECT_EQ(prompts_.Browses()[0].initialFolder, u"");
  EXPECT_EQ(ControlText(dialog, 1011), linkFolder.Text());
  // Clears the first row, whose stored D:\A must then be gone from the profile.
  Click(dialog, 1025);
  SetDlgItemTextW(dialog, 1028, L"8081");
  Click(dialog, 1032);
  Click(dialog, IDOK);

  EXPECT_EQ(thread_->WaitForResult(), IDOK);
  EXPECT_TRUE(prompts_.Messages().empty());
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1), u"");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder2), linkFolder.Text());
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"secret");
  // The store gives back the readable password, so the raw entry is read as well to show that
  // saving replaced the plain text with the protected form.
  EXPECT_TRUE(
      app::IsProtectedPassword(platform::ReadProfileString(store_.ProfilePath(), u"Common", u"AuthPass", u"", 4096)));
  EXPECT_EQ(platform::ReadProfileString(store_.ProfilePath(), u"Network", u"PortNO", u"", 64), u"8081");
  // Clearing the box removes the value; it is not left behind empty.
  EXPECT_FALSE(RunValue().has_value());
}

// The first OK meets two faults at once, a password pair differing only in case and a port one
// above the range, yet gives one message: passwords are checked before the port, and checking
// stops at the first failure. The second OK has matching passwords and so reaches the port.
TEST_F(SettingsDialogTest, FailedChecksShowTheirMessageAndKeepTheDialogOpen) {
  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1032), static_cast<UINT>(BST_UNCHECKED));
  SetDlgItemTextW(dialog, 1027, L"Pass");
  SetDlgItemTextW(dialog, 1030, L"pass");
  SetDlgItemTextW(dialog, 1028, L"65536");
  Click(dialog, IDOK);
  SetDlgItemTextW(dialog, 1030, L"Pass");
  Click(dialog, IDOK);
  const auto messages = prompts_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, u"パスワードが一致しません。\nもう一度ご確認下さい。");
  EXPECT_EQ(messages[1].text, u"不正なポート番号が入力されています。\nもう一度ご確認下さい。");
  for (const auto& message : messages) {
    EXPECT_EQ(message.caption, u"確認");
    EXPECT_EQ(message.owner, dialog);
  }
  EXPECT_FALSE(thread_->Finished());
  EXPECT_TRUE(IsWindowVisible(dialog));
  // No profile existed at the start, so its absence proves that neither failed attempt wrote
  // anything.
  EXPECT_FALSE(platform::PathExists(store_.ProfilePath()));

  // The highest valid port, one below the refused 65536, is accepted in the same dialog, which
  // shows that it stays usable after the failures.
  SetDlgItemTextW(dialog, 1028, L"65535");
  Click(dialog, 1032);
  Click(dialog, IDOK);
  EXPECT_EQ(thread_->WaitForResult(), IDOK);
  EXPECT_EQ(RunValue(), platform::ExecutablePath());
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), 65535u);
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"Pass");
}

// The password, the port and the start box are all changed before OK. When protection fails, none
// of the three may be stored: the port stays 8080, not 9090, the password stays empty and no Run
// value appears.
TEST_F(SettingsDialogTest, APasswordThatCannotBeProtectedIsReportedAndTheDialogStaysOpen) {
  WriteProfile(app::kSectionNetwork, app::kKeyPortNo, u"8080");
  const HWND dialog = Open(unprotectingStore_);
  ASSERT_NE(dialog, nullptr);
  SetDlgItemTextW(dialog, 1027, L"secret");
  SetDlgItemTextW(dialog, 1030, L"secret");
  SetDlgItemTextW(dialog, 1028, L"9090");
  Click(dialog, 1032);
  Click(dialog, IDOK);

  // Told in the dialog's own way: its caption, the exclamation box, owned by it.
  const auto messages = prompts_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, u"パスワードを暗号化できないため、設定を保存できませんでした。\nもう一度お試し下さい。");
  EXPECT_EQ(messages[0].caption, u"確認");
  EXPECT_EQ(messages[0].owner, dialog);
  EXPECT_FALSE(thread_->Finished());
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(store_.ReadProfileText(app::kSectionNetwork, app::kKeyPortNo), u"8080");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"");
  EXPECT_FALSE(RunValue().has_value());

  Click(dialog, IDCANCEL);
  EXPECT_EQ(thread_->WaitForResult(), IDCANCEL);
}

TEST_F(SettingsDialogTest, CancelAndTheCloseBoxSaveNothing) {
  // Both ways out must give IDCANCEL and leave the profile and the Run value alone. Each round
  // writes its starting values again and so does not depend on the one before.
  for (const bool closeBox : {false, true}) {
    WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder2, u"D:\\B");
    SetRunValue(u"C:\\Other\\VelmorManager.exe");
    const HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // Empties row 2 in the dialog only; the stored D:\B is compared after closing.
    Click(dialog, 1026);
    EXPECT_EQ(ControlText(dialog, 1011), u"");
    Click(dialog, 1032);
    if (closeBox) {
      // SC_CLOSE is the command that the caption's close box sends, so this takes the window's own
      // closing path and not the Cancel button's.
      PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      Click(dialog, IDCANCEL);
    }
    EXPECT_EQ(thread_->WaitForResult(), IDCANCEL) << closeBox;
    EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder2), u"D:\\B");
    EXPECT_EQ(RunValue(), u"C:\\Other\\VelmorManager.exe");
    // Drops the finished thread before the next round sets up its values and opens another dialog.
    thread_.reset();
  }
}

// Button 1002 serves the third row. The warning leaves that row at E:\Kept, the same text that was
// handed to the browser as its starting folder.
TEST_F(SettingsDialogTest, BrowsingToAFolderWithoutFolderIniWarnsAndKeepsTheRow) {
  WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder3, u"E:\\Kept");
  velmor::test::TempFolder notALinkFolder;
  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  prompts_.SetBrowseResult(notALinkFolder.Text());
  Click(dialog, 1002);
  EXPECT_EQ(ControlText(dialog, 1012), u"E:\\Kept");
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(prompts_.Messages()[0].text,
            u"指定されたフォルダはリンクフォルダではない可能性があります。\nもう一度ご確認下さい。");
  EXPECT_EQ(prompts_.Browses().at(0).initialFolder, u"E:\\Kept");
}

TEST_F(SettingsDialogTest, AcquireTakesTheRowsFromTheLibrarysCommonInfo) {
  // The folders are made one level at a time, parent first.
  ASSERT_TRUE(platform::CreateFolder(appData_.Text(u"Tarvo")));
  ASSERT_TRUE(platform::CreateFolder(appData_.Text(u"Tarvo\\SorelPersonal")));
  // Each row tests one case. State 1 with a folder gives D:\Lib1; state 0 empties row 2 although
  // D:\Old was stored; state 1 without a LinkFolder3 entry gives the text None.
  appData_.WriteFile(u"Tarvo\\SorelPersonal\\commoninfo.ini",
                     "[Folder]\r\nShowState1=1\r\nLinkFolder1=D:\\Lib1\r\nShowState2=0\r\nShowState3=1\r\n");
  WriteProfile(app::kSectionLinkFolder, app::kKeyLinkFolder2, u"D:\\Old");
  const HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  Click(dialog, 1033);
  EXPECT_EQ(ControlText(dialog, 1022), u"D:\\Lib1");
  EXPECT_EQ(ControlText(dialog, 1011), u"");
  EXPECT_EQ(ControlText(dialog, 1012), u"None");
  EXPECT_TRUE(prompts_.Messages().empty());
}

// The address shown is one of this computer's own: a socket can be bound to it.
TEST(SettingsEnvironment, HostAddressIsALocalIPv4AddressAndAppDataExists) {
  // This asks the system for the real folder, unlike the fixture, which replaces it.
  const auto appData = RoamingAppDataFolder();
  ASSERT_TRUE(appData.has_value());
  EXPECT_TRUE(platform::PathExists(*appData));

  const std::u16string address = LookUpHostAddress();
  // An empty field is right where the host name does not resolve.
  if (address.empty()) GTEST_SKIP() << "the host name does not resolve to an IPv4 address here";
  // Narrowing each character loses nothing for a dotted address, which is plain ASCII; inet_pton
  // rejects text in another form.
  const std::string text(address.begin(), address.end());
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays zero, so the system picks a free one and a port already in use cannot make bind
  // fail.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = parsed;
  EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << text;
  closesocket(s);
}

}  // namespace
}  // namespace velmor::ui
