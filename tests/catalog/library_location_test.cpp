/*
 * Checks how LocateLibrary turns a registration, a settings file and the session's link folders
 * into a status, an edition and a list of roots. The fixture writes a settings file into a
 * temporary folder, the test registers that folder for an edition, and the returned
 * LibraryLocation is compared with what was set up. The order matters: a folder that was written
 * but not registered counts as not installed. Tests that loop over editions or paths use a
 * registration of their own in each pass, so that one pass cannot decide the next.
 */
#include "catalog/library_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_test_support.h"
#include "sample_library/sample_library.h"
#include "support/temp_folder.h"

namespace velmor::catalog {
namespace {

using test::Sep;
using tools::sample_library::Edition;

class LocateLibraryTest : public ::testing::Test {
 protected:
  // An installation folder holding the edition's settings file.
  std::u16string Install(Edition edition, const std::u16string& settings = u"[Common]\r\nVersion=1\r\n") {
    // The edition decides the file name, so both editions can be installed into the one folder
    // without overwriting each other.
    const std::u16string name = edition == Edition::Personal ? u"SorelPersonal.ini" : u"SorelLib.ini";
    install_.WriteFile(name, platform::ToUtf16LeWithMark(settings));
    // The result ends with a separator, while install_.Text() does not; tests use the two forms to
    // check both spellings of a registered path.
    return install_.Text() + Sep();
  }

  test::TempFolder install_;
  test::LibraryRegistration registration_;
};

TEST_F(LocateLibraryTest, NothingRegisteredIsNotInstalled) {
  // The settings file is in place, but no key points at it.
  Install(Edition::Personal);

  const LibraryLocation location = LocateLibrary({u"anything"});

  EXPECT_EQ(location.status, LibraryStatus::NotInstalled);
  EXPECT_TRUE(location.roots.empty());
}

TEST_F(LocateLibraryTest, ThePathValueGivesTheSettingsFileWithOrWithoutSeparator) {
  for (const Edition edition : {Edition::Personal, Edition::Ent}) {
    // Both passes write into install_, so in the Ent pass the Personal settings file is still
    // beside the Ent one; the edition must come from the registration and not from the files
    // found.
    const std::u16string folder = Install(edition, u"[Common]\r\nDataFolder=" + install_.Text() + u"\r\n");
    const std::u16string settings = folder + (edition == Edition::Personal ? u"SorelPersonal.ini" : u"SorelLib.ini");
    for (const std::u16string& path : {install_.Text(), install_.Text() + Sep()}) {
      SCOPED_TRACE(platform::ToUtf8(path));
      // Replaced for every path: a Personal registration left over from the first pass would win
      // over Ent in the second.
      test::LibraryRegistration only;
      only.Register(edition, path);

      const LibraryLocation location = LocateLibrary({});

      EXPECT_EQ(location.status, LibraryStatus::Found);
      EXPECT_EQ(location.edition, edition == Edition::Personal ? LibraryEdition::Personal : LibraryEdition::Ent);
      // One separator is expected at the end for both spellings: it is added when missing and not
      // doubled when present.
      EXPECT_EQ(location.installFolder, folder);
      EXPECT_EQ(location.settingsFile, settings);
    }
  }
}

TEST_F(LocateLibraryTest, WithBothEditionsRegisteredPersonalIsUsed) {
  // The Ent registration points at a folder without any settings file: were
  // it looked at, the outcome would be SettingsFileMissing.
  test::TempFolder entInstall;
  registration_.Register(Edition::Ent, entInstall.Text());
  registration_.Register(Edition::Personal, Install(Edition::Personal));

  const LibraryLocation location = LocateLibrary({u"L"});

  EXPECT_EQ(location.status, LibraryStatus::Found);
  EXPECT_EQ(location.edition, LibraryEdition::Personal);
  ASSERT_EQ(location.roots.size(), 1u);
}

TEST_F(LocateLibraryTest, PersonalRootsAreTheLinkFoldersInOrder) {
  registration_.Register(Edition::Personal, Install(Edition::Personal));
  // The first link folder lacks its separator, the second has it, and the third is a relative
  // name; the expected roots below end in exactly one separator each.
  const std::u16string a = install_.Text(u"A");
  const std::u16string b = install_.Text(u"B") + Sep();

  const LibraryLocation location = LocateLibrary({a, b, u"リンク"});

  EXPECT_EQ(location.status, LibraryStatus::Found);
  // Each root holds its folder, the name it is recorded under and the name it is announced by. The
  // recorded name is the same for each, while the announced one carries the position counted from
  // 1.
  EXPECT_EQ(location.roots, (std::vector<LibraryRoot>{{a + Sep(), u"リンクフォルダ", u"リンクフォルダ1"},
                                                      {b, u"リンクフォルダ", u"リンクフォルダ2"},
                                                      {u"リンク" + Sep(), u"リンクフォルダ", u"リンクフォルダ3"}}));
}

TEST_F(LocateLibraryTest, PersonalWithoutLinkFoldersIsFoundWithoutRoots) {
  registration_.Register(Edition::Personal, Install(Edition::Personal));

  const LibraryLocation location = LocateLibrary({});

  // An empty list of link folders is a valid state and must stay distinct from a missing settings
  // file, as a scan writes an empty catalog for the one and none for the other.
  EXPECT_EQ(location.status, LibraryStatus::Found);
  EXPECT_TRUE(location.roots.empty());
}

TEST_F(LocateLibraryTest, ASettingsFileMissingFromTheInstallFolderIsReported) {
  for (const Edition edition : {Edition::Personal, Edition::Ent}) {
    test::LibraryRegistration only;
    // The other edition's settings file does not count.
    test::TempFolder folder;
    folder.WriteFile(edition == Edition::Personal ? u"SorelLib.ini" : u"SorelPersonal.ini", "[Common]\r\n");
    only.Register(edition, folder.Text());

    // A link folder is passed although it must not show up: without the settings file even
    // Personal gets no roots.
    const LibraryLocation location = LocateLibrary({u"L"});

    EXPECT_EQ(location.status, LibraryStatus::SettingsFileMissing);
    EXPECT_TRUE(location.roots.empty());
  }
}

// A registration without "Path" names no installation folder; the settings
// file is then missing, and not looked for at the top of the file system.
TEST_F(LocateLibraryTest, ARegistrationWithoutPathHasNoSettingsFile) {
  using Path = std::optional<std::u16string>;
  for (const Path& path : {Path(), Path(u"")}) {
    test::LibraryRegistration only;
    only.Register(Edition::Personal, path);

    // The edition is still reported, since the key exists; just the path is unusable.
    const LibraryLocation location = LocateLibrary({u"L"});

    EXPECT_EQ(location.status, LibraryStatus::SettingsFileMissing);
    EXPECT_EQ(location.edition, LibraryEdition::Personal);
    EXPECT_TRUE(location.settingsFile.empty());
  }
}

TEST_F(LocateLibraryTest, EntHasOneRootNamedByItsDataFolder) {
  // The second case spells section and key in lower case, puts blanks around the equals sign and
  // ends the folder with a separator, yet gives the same root as the first. Without the key the
  // root becomes the relative folder "None".
  const std::u16string docs = install_.Text(u"文書");
  const std::u16string longFolder(250, u'x');
  const struct {
    std::u16string settings;
    std::u16string root;
  } cases[] = {
      {u"[Common]\r\nDataFolder=" + docs + u"\r\n", docs + Sep()},
      {u"[common]\r\ndatafolder = " + docs + Sep() + u"\r\n", docs + Sep()},
      {u"[Common]\r\nOther=1\r\n", u"None" + Sep()},
      {u"", u"None" + Sep()},
      // Longer than the 199 characters the key is read with.
      {u"[Common]\r\nDataFolder=" + longFolder + u"\r\n", std::u16string(199, u'x') + Sep()},
  };
  for (const auto& c : cases) {
    test::LibraryRegistration only;
    // Every pass overwrites the same settings file before it is read again.
    only.Register(Edition::Ent, Install(Edition::Ent, c.settings));

    // Link folders belong to the Personal edition, so this one must leave no trace in the roots.
    const LibraryLocation location = LocateLibrary({u"ignored"});

    EXPECT_EQ(location.status, LibraryStatus::Found);
    // Ent has a single root, so its announced name equals its recorded name and carries no number.
    EXPECT_EQ(location.roots, (std::vector<LibraryRoot>{{c.root, u"ドキュメントルート", u"ドキュメントルート"}}));
  }
}

}  // namespace
}  // namespace velmor::catalog
