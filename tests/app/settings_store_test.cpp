#include "app/settings_store.h"

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "support/isolated_user.h"

namespace velmor {
namespace {

using test::IsolatedUser;
using test::TempFolder;

class SettingsStoreTest : public ::testing::Test {
 protected:
  IsolatedUser user_;
  TempFolder folder_;
  std::u16string profile_ = folder_.Text(u"Velmor.INI");
  app::SettingsStore store_{profile_};

  std::u16string RawValue(std::u16string_view section, std::u16string_view key) const {
    return platform::ReadProfileString(profile_, section, key, u"<absent>", 65536);
  }
};

TEST_F(SettingsStoreTest, NoProfileReadsEmptyAndPortZero) {
  EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1), u"");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"");
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), 0u);
}

TEST_F(SettingsStoreTest, PortIsKeptAsTypedAndReadAsNumber) {
  store_.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, u"08080");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionNetwork, app::kKeyPortNo), u"08080");
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), 8080u);
}

TEST_F(SettingsStoreTest, FirstSaveWritesEveryKeyEvenWhenEmpty) {
  store_.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1, u"");
  store_.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder2, u"");
  store_.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder3, u"");
  store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"");
  store_.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, u"");
  for (const auto* key : {app::kKeyLinkFolder1, app::kKeyLinkFolder2, app::kKeyLinkFolder3}) {
    EXPECT_EQ(RawValue(app::kSectionLinkFolder, key), u"");
  }
  // An empty password is an empty value, not a protected empty text.
  EXPECT_EQ(RawValue(app::kSectionCommon, app::kKeyAuthPass), u"");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"");
  EXPECT_EQ(RawValue(app::kSectionNetwork, app::kKeyPortNo), u"");
}

TEST_F(SettingsStoreTest, PasswordIsProtectedAtRestAndReadsBackPlain) {
  const std::u16string password = u"秘密のpass word";
  store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, password);
  const std::u16string stored = RawValue(app::kSectionCommon, app::kKeyAuthPass);
  EXPECT_TRUE(app::IsProtectedPassword(stored));
  EXPECT_EQ(stored.find(u"pass"), std::u16string::npos);
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), password);
  // Only the password key is protected.
  store_.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1, password);
  EXPECT_EQ(RawValue(app::kSectionLinkFolder, app::kKeyLinkFolder1), password);
}

TEST_F(SettingsStoreTest, LongPasswordSurvivesProtection) {
  const std::u16string password(3000, u'p');
  store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, password);
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), password);
}

TEST_F(SettingsStoreTest, PlainTextPasswordIsReadUnchangedAndProtectedAtTheNextSave) {
  platform::WriteProfileEntry(profile_, app::kSectionCommon, app::kKeyAuthPass, std::u16string(u"handmade"));
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"handmade");
  store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass,
                          store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass));
  EXPECT_TRUE(app::IsProtectedPassword(RawValue(app::kSectionCommon, app::kKeyAuthPass)));
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"handmade");
}

TEST_F(SettingsStoreTest, UndecryptablePasswordReadsEmpty) {
  // Values that look protected but are not ours (another account's, a damaged
  // copy) read as no password rather than as the stored text.
  for (const std::u16string& value :
       {std::u16string(app::kProtectedPrefix) + u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        std::u16string(app::kProtectedPrefix) + u"not base64!", std::u16string(app::kProtectedPrefix)}) {
    platform::WriteProfileEntry(profile_, app::kSectionCommon, app::kKeyAuthPass, value);
    EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"");
  }
}

TEST_F(SettingsStoreTest, TamperedProtectedPasswordReadsEmpty) {
  store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"secret");
  std::u16string stored = RawValue(app::kSectionCommon, app::kKeyAuthPass);
  // Flip one character of the protected bytes (not the padding).
  char16_t& c = stored[std::u16string(app::kProtectedPrefix).size() + 10];
  c = c == u'A' ? u'B' : u'A';
  platform::WriteProfileEntry(profile_, app::kSectionCommon, app::kKeyAuthPass, stored);
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"");
}

TEST_F(SettingsStoreTest, ProfileWithInvalidBytesDoesNotBreakReading) {
  folder_.WriteFile(u"Velmor.INI",
                    std::string("[LinkFolder]\r\nLinkFolder1=\x82\xFF\x81\r\n[Network]\r\nPortNO=\x80\x39\r\n"));
  EXPECT_FALSE(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1).empty());
  EXPECT_EQ(store_.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo), 0u);
}

// Folder names beyond code page 932: a character outside the basic plane and
// Hangul. No character may be lost on the way through the file.
TEST_F(SettingsStoreTest, LinkFoldersOfAnyScriptComeBackWhole) {
  const std::u16string first = u"C:\\𠮷野家";
  const std::u16string second = u"D:\\한글";
  for (const bool existingAnsiFile : {false, true}) {
    if (existingAnsiFile) {
      // Written by hand, or by an older build: code page 932, other lines too.
      folder_.WriteFile(u"Velmor.INI",
                        "; \x90\xDD\x92\xE8\r\n[LinkFolder]\r\nLinkFolder3=D:\\A\r\n[Network]\r\nPortNO=08080\r\n");
    }
    store_.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1, first);
    store_.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder2, second);
    store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"pw");
    EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1), first) << existingAnsiFile;
    EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder2), second) << existingAnsiFile;
    EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"pw") << existingAnsiFile;
    if (existingAnsiFile) {
      EXPECT_EQ(store_.ReadProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder3), u"D:\\A");
      EXPECT_EQ(store_.ReadProfileText(app::kSectionNetwork, app::kKeyPortNo), u"08080");
      // The comment line (設定) is still there, whatever the file's encoding now.
      const std::string bytes = folder_.ReadFile(u"Velmor.INI");
      const bool kept = bytes.find(std::string("\x2D\x8A\x9A\x5B", 4)) != std::string::npos ||  // UTF-16LE
                        bytes.find("\xE8\xA8\xAD\xE5\xAE\x9A") != std::string::npos;            // UTF-8
      EXPECT_TRUE(kept);
    }
  }
}

TEST_F(SettingsStoreTest, APasswordThatCannotBeProtectedIsNeverWritten) {
  store_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"old");
  app::PasswordProtection failing;
  failing.protect = [](const platform::Bytes&) { return std::optional<platform::Bytes>(); };
  const app::SettingsStore store(profile_, failing);
  EXPECT_FALSE(store.ProtectPassword(u"new").has_value());
  store.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"new");
  EXPECT_EQ(store_.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass), u"old");
  // An empty password needs no protection.
  const auto empty = store.ProtectPassword(u"");
  ASSERT_TRUE(empty.has_value());
  store.WritePassword(*empty);
  EXPECT_EQ(RawValue(app::kSectionCommon, app::kKeyAuthPass), u"");
}

// The settings dialog and velmor-settings both take a port by this rule: the
// leading decimal integer, whatever follows it, from 0 to 65535.
TEST(PortTextRule, TakesTheLeadingNumberFromZeroTo65535) {
  // An empty field and a text without digits read as 0, "80x" as 80.
  for (const char16_t* text : {u"", u"0", u"50080", u"65535", u"08080", u"80x", u" 80", u"+80", u"-0", u"abc"}) {
    EXPECT_TRUE(app::IsAcceptedPortText(text)) << platform::ToUtf8(text);
  }
  // A number beyond 32 bits saturates; it never wraps round to 80.
  for (const char16_t* text : {u"65536", u"99999", u"-1", u"-65535", u"4294967376"}) {
    EXPECT_FALSE(app::IsAcceptedPortText(text)) << platform::ToUtf8(text);
  }
}

}  // namespace
}  // namespace velmor
