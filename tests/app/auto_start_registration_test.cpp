/*
 * Tests how an auto-start entry is matched to this program, first on plain strings and then
 * through the platform's stored entry. The stored-entry tests share a fixture that deletes the
 * entry before and after each one, so none depends on what another left.
 */
#include "app/auto_start_registration.h"

#include <gtest/gtest.h>

#include "app/settings_store.h"
#include "platform/autostart_entry.h"
#include "platform/file_system.h"
#include "support/isolated_user.h"

namespace velmor {
namespace {

// The comparison is case-sensitive and starts at the first character, so an opening quote is
// enough to miss. An entry shorter than the path misses too, even when it is the path's own
// beginning.
TEST(AutoStartRule, PrefixOfTheExecutablePathExactly) {
  const std::u16string exe = u"C:\\Tools\\VelmorManager.exe";
  struct Case {
    std::optional<std::u16string> entry;
    bool on;
  } const cases[] = {
      {exe, true},
      {exe + u" /minimized", true},
      {u"c:\\tools\\velmormanager.exe", false},
      {u"\"" + exe + u"\"", false},
      {u"D:\\Other\\VelmorManager.exe", false},
      {u"C:\\Tools\\Velmor", false},
      {u"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::AutoStartEntryMatches(c.entry, exe), c.on);
}

class AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::DeleteAutoStartCommand(); }
  void TearDown() override { platform::DeleteAutoStartCommand(); }
  // As a member it is constructed before SetUp and destroyed after TearDown, so both deletions run
  // while it exists.
  test::IsolatedUser user_;
};

TEST_F(AutoStartTest, RegisterAndUnregisterTheServer) {
  EXPECT_FALSE(app::IsAutoStartRegistered());
  app::RegisterAutoStart(app::ProfilePathIn(platform::CurrentDirectory()));
  EXPECT_EQ(platform::ReadAutoStartCommand(), platform::AutoStartProgramPath());
  EXPECT_TRUE(app::IsAutoStartRegistered());
  app::UnregisterAutoStart();
  EXPECT_FALSE(app::IsAutoStartRegistered());
  EXPECT_FALSE(platform::ReadAutoStartCommand().has_value());
  // Unregistering again is no error and changes nothing.
  app::UnregisterAutoStart();
  EXPECT_FALSE(app::IsAutoStartRegistered());
}

// Unregistering does not ask whose entry it is: one that reads as off is deleted all the same.
TEST_F(AutoStartTest, AnotherCopysEntryIsOffAndUnregisterRemovesIt) {
  ASSERT_TRUE(platform::WriteAutoStartCommand(u"/elsewhere/VelmorManager.exe"));
  EXPECT_FALSE(app::IsAutoStartRegistered());
  app::UnregisterAutoStart();
  EXPECT_FALSE(platform::ReadAutoStartCommand().has_value());
}

TEST_F(AutoStartTest, PathWithArgumentsIsOn) {
  ASSERT_TRUE(platform::WriteAutoStartCommand(platform::AutoStartProgramPath() + u" --tray"));
  EXPECT_TRUE(app::IsAutoStartRegistered());
}

}  // namespace
}  // namespace velmor
