// What only the POSIX side has: the profile writer's line-keeping, the
// registry stand-in, the protection key file and the autostart entry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/autostart.h"
#include "platform/data_protection.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/isolated_user.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::IsolatedUser;
using test::TempFolder;

TEST(PosixProfileWriter, KeepsEveryOtherLineAsItStands) {
  TempFolder folder;
  const std::string before =
      "; settings of the portable manager\r\n"
      "[LinkFolder]\r\n"
      "  LinkFolder1 = /srv/a   \r\n"
      "\r\n"
      "[Common]\r\n"
      "# hand-written note\r\n"
      "AuthPass=old\r\n"
      "[Network]\r\n"
      "PortNO=8080\r\n";
  const std::u16string path = folder.WriteFile(u"p.ini", before);
  ASSERT_TRUE(WriteProfileEntry(path, u"Common", u"AuthPass", u"new"));
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder2", u"/srv/b"));
  ASSERT_TRUE(WriteProfileEntry(path, u"Extra", u"Key", u"v"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"),
            "; settings of the portable manager\r\n"
            "[LinkFolder]\r\n"
            "  LinkFolder1 = /srv/a   \r\n"
            "LinkFolder2=/srv/b\r\n"
            "\r\n"
            "[Common]\r\n"
            "# hand-written note\r\n"
            "AuthPass=new\r\n"
            "[Network]\r\n"
            "PortNO=8080\r\n"
            "\r\n"
            "[Extra]\r\n"
            "Key=v\r\n");
}

TEST(PosixProfileWriter, FollowsTheFilesLineEnds) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\nA=1\n");
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"B", u"2"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"), "[S]\nA=1\nB=2\n");
}

TEST(PosixProfileWriter, NewFileIsUtf8WithMark) {
  TempFolder folder;
  const std::u16string path = folder.Text(u"new.ini");
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder1", u"/srv/café"));
  EXPECT_EQ(folder.ReadFile(u"new.ini"), "\xEF\xBB\xBF[LinkFolder]\r\nLinkFolder1=/srv/caf\xC3\xA9\r\n");
}

TEST(PosixProfileWriter, AnsiFileMovesToUtf8RatherThanLoseCharacters) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\r\nA=\x95\x5C\r\n");  // 表 in cp932
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"B", u"é"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"), "\xEF\xBB\xBF[S]\r\nA=\xE8\xA1\xA8\r\nB=\xC3\xA9\r\n");
  // A text the code page holds keeps the file in code page 932.
  const std::u16string other = folder.WriteFile(u"q.ini", "[S]\r\nA=1\r\n");
  ASSERT_TRUE(WriteProfileEntry(other, u"S", u"B", u"表"));
  EXPECT_EQ(folder.ReadFile(u"q.ini"), "[S]\r\nA=1\r\nB=\x95\x5C\r\n");
}

TEST(PosixProfileWriter, ReadOnlyFileIsNotChanged) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\r\nA=1\r\n");
  fs::permissions(fs::path(path), fs::perms::owner_read);
  EXPECT_FALSE(WriteProfileEntry(path, u"S", u"A", u"2"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"), "[S]\r\nA=1\r\n");
}

TEST(PosixRegistryStandIn, ReadsKeysFromTheUsersConfigFolder) {
  IsolatedUser user;
  EXPECT_EQ(RegistryStandInPath(), FromUtf8(user.ConfigHome().Path().string()) + u"/VelmorManager/registry.ini");
  const std::u16string appPaths = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelENT.exe";
  EXPECT_EQ(RegistryKey::Open(RegistryHive::LocalMachine, appPaths, RegistryAccess::Read), nullptr);

  fs::create_directories(user.ConfigHome().Path() / "VelmorManager");
  user.ConfigHome().WriteFile(u"VelmorManager/registry.ini",
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                              "Paths\\SorelENT.exe]\nPath=/srv/library/install\nEmpty=\n");
  const auto key = RegistryKey::Open(RegistryHive::LocalMachine, appPaths, RegistryAccess::Read);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryString(u"Path"), u"/srv/library/install");
  EXPECT_EQ(key->QueryString(u"Empty"), u"");
  EXPECT_EQ(key->QueryString(u"Missing"), std::nullopt);
  // The hive is part of the name: the same path under the user's hive is another key.
  EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, appPaths, RegistryAccess::Read), nullptr);
}

TEST(PosixRegistryStandIn, WritesAndDeletesValues) {
  IsolatedUser user;
  const std::u16string path = u"SOFTWARE\\Test";
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, path, RegistryAccess::Write);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetString(u"Value", u"データ"));
  auto reader = RegistryKey::Open(RegistryHive::CurrentUser, path, RegistryAccess::Read);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->QueryString(u"Value"), u"データ");
  ASSERT_TRUE(key->DeleteValue(u"Value"));
  ASSERT_TRUE(key->DeleteValue(u"Value"));
  EXPECT_EQ(reader->QueryString(u"Value"), std::nullopt);
}

TEST(PosixDataProtection, KeyIsPrivateAndOnlyItOpensTheData) {
  IsolatedUser user;
  const Bytes secret = {'p', 'w', 0, 0xFF};
  const auto sealed = ProtectData(secret);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(UnprotectData(*sealed), secret);
  EXPECT_NE(*sealed, ProtectData(secret));  // a fresh nonce each time

  struct stat st {};
  ASSERT_EQ(::stat(ToUtf8(DataProtectionKeyPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another user's key (here: a new one) cannot open it.
  {
    IsolatedUser other;
    EXPECT_EQ(UnprotectData(*sealed), std::nullopt);
  }
  // A key that others may read is refused.
  ::chmod(ToUtf8(DataProtectionKeyPath()).c_str(), 0644);
  EXPECT_EQ(UnprotectData(*sealed), std::nullopt);
  EXPECT_EQ(ProtectData(secret), std::nullopt);
}

TEST(PosixDataProtection, ShortOrDamagedDataIsRefused) {
  IsolatedUser user;
  auto sealed = ProtectData({1, 2, 3});
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(UnprotectData(Bytes(sealed->begin(), sealed->begin() + 10)), std::nullopt);
  sealed->back() ^= 1;
  EXPECT_EQ(UnprotectData(*sealed), std::nullopt);
  EXPECT_EQ(UnprotectData({}), std::nullopt);
}

TEST(PosixAutoStart, DesktopEntryCarriesThePath) {
  IsolatedUser user;
  EXPECT_EQ(ReadAutoStartCommand(), std::nullopt);
  ASSERT_TRUE(WriteAutoStartCommand(u"/opt/ヴェルモア/velmor-manager"));
  const std::string entry = user.ConfigHome().ReadFile(u"autostart/VelmorManager.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=/opt/\xE3\x83\xB4\xE3\x82\xA7\xE3\x83\xAB\xE3\x83\xA2\xE3\x82\xA2/velmor-manager\n"),
            std::string::npos);
  EXPECT_EQ(ReadAutoStartCommand(), u"/opt/ヴェルモア/velmor-manager");
  ASSERT_TRUE(DeleteAutoStartCommand());
  EXPECT_EQ(ReadAutoStartCommand(), std::nullopt);
  EXPECT_TRUE(DeleteAutoStartCommand());
}

TEST(PosixAutoStart, OnlyTheMainGroupsExecCounts) {
  IsolatedUser user;
  fs::create_directories(user.ConfigHome().Path() / "autostart");
  user.ConfigHome().WriteFile(u"autostart/VelmorManager.desktop",
                              "[Desktop Action Other]\nExec=/wrong\n[Desktop Entry]\r\nExec=/right --x\r\n");
  EXPECT_EQ(ReadAutoStartCommand(), u"/right --x");
}

}  // namespace
}  // namespace velmor::platform
