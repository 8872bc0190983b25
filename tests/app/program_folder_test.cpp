/*
 * Tests how the program's folder is found, how the other places are derived from it, and how
 * missing folders are created. The derivation tests only compare strings, so their folders need
 * not exist; the creation tests mostly work on disk inside a temporary folder of their own. Folder
 * results are expected to end in a separator, which lets names be appended directly.
 */
#include "app/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A string rather than a character, so that it can be joined to literals and paths with + on every
// platform.
const std::u16string kSep(1, platform::kPathSeparator);

TEST(ProgramFolderTest, KeepsDriveAndFolderAndDropsTheFileName) {
#ifdef _WIN32
  EXPECT_EQ(app::FolderOfExecutable(u"C:\\Tools\\Manager\\manager.exe"), u"C:\\Tools\\Manager\\");
  // At a root the separator has to stay, since "D:" alone means the current folder of that drive.
  EXPECT_EQ(app::FolderOfExecutable(u"D:\\manager.exe"), u"D:\\");
  EXPECT_EQ(app::FolderOfExecutable(u"\\\\server\\share\\m.exe"), u"\\\\server\\share\\");
#else
  EXPECT_EQ(app::FolderOfExecutable(u"/opt/velmor/velmor-manager"), u"/opt/velmor/");
  EXPECT_EQ(app::FolderOfExecutable(u"/velmor-manager"), u"/");
#endif
}

TEST(ProgramFolderTest, IsTheFolderOfThisTestProgram) {
  const std::u16string folder = app::ProgramFolder();
  // Stops the test here when the folder is empty, because back() needs at least one character.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), platform::kPathSeparator);
  // parent_path() drops the trailing separator and / "" puts it back. Both sides are normalized so
  // that a different spelling of the same path does not fail the test.
  EXPECT_EQ(fs::path(folder).lexically_normal(),
            fs::path(platform::ExecutablePath()).parent_path().lexically_normal() / "");
}

TEST(EnsureFolderTest, ExistingFolderWithOrWithoutSeparatorIsTrueAtOnce) {
  TempFolder temp;
  EXPECT_TRUE(app::EnsureFolder(temp.Text()));
  EXPECT_TRUE(app::EnsureFolder(temp.Text() + kSep));
  EXPECT_TRUE(app::EnsureFolder(temp.Text() + kSep + kSep));
}

TEST(PlacesTest, AreBelowAndBesideTheProgramFolder) {
  // The folder may be given with or without its separator; both spellings must lead to the same
  // places, with no separator doubled or lacking.
  for (const std::u16string& given : {u"base" + kSep, std::u16string(u"base")}) {
    const app::Places places = app::PlacesIn(given);
    EXPECT_EQ(places.programFolder, u"base" + kSep);
    EXPECT_EQ(places.dataFolder, places.programFolder + u"DATA" + kSep);
    EXPECT_EQ(places.pdfFolder, places.programFolder + u"PDF" + kSep);
    EXPECT_EQ(places.pdfToolLibrary, places.programFolder + platform::LibraryFileName(u"pdftool"));
  }
  EXPECT_EQ(app::ProgramPlaces().programFolder, app::ProgramFolder());
}

// The service's state folder takes DATA and PDF; the library is loaded from
// beside the program whatever that folder is.
TEST(PlacesTest, DataAndPdfGoUnderTheirOwnFolderAndTheLibraryStays) {
  for (const std::u16string& state : {u"state" + kSep, std::u16string(u"state")}) {
    // The second argument moves DATA and PDF only. Both folders are given here without a separator
    // in at least one round, so each must have its own added.
    const app::Places places = app::PlacesIn(u"programs", state);
    EXPECT_EQ(places.programFolder, u"programs" + kSep);
    EXPECT_EQ(places.dataFolder, u"state" + kSep + u"DATA" + kSep);
    EXPECT_EQ(places.pdfFolder, u"state" + kSep + u"PDF" + kSep);
    EXPECT_EQ(places.pdfToolLibrary, u"programs" + kSep + platform::LibraryFileName(u"pdftool"));
  }
  // For the running program the two bases come from different calls: the data folder from
  // platform::ProgramDataFolder(), the library from app::ProgramFolder().
  const app::Places running = app::ProgramPlaces();
  EXPECT_EQ(running.dataFolder, platform::ProgramDataFolder() + u"DATA" + kSep);
  EXPECT_EQ(running.pdfToolLibrary, app::ProgramFolder() + platform::LibraryFileName(u"pdftool"));
}

TEST(EnsureFolderTest, CreatesMissingParentsThenTheFolder) {
  TempFolder temp;
  const std::u16string a = temp.Text(u"A");
  const std::u16string b = a + kSep + u"B";
  // Neither A nor B exists yet, so A has to be made before B can be.
  EXPECT_TRUE(app::EnsureFolder(b + kSep));
  EXPECT_TRUE(fs::is_directory(fs::path(a)));
  EXPECT_TRUE(fs::is_directory(fs::path(b)));
}

TEST(EnsureFolderTest, OnlyTheLastFolderIsCreatedWhenTheRestExists) {
  TempFolder temp;
  const std::u16string data = temp.Text() + kSep + u"DATA" + kSep;
  EXPECT_TRUE(app::EnsureFolder(data));
  EXPECT_TRUE(fs::is_directory(fs::path(data)));
  // Japanese folder names go through as they are.
  EXPECT_TRUE(app::EnsureFolder(temp.Text() + kSep + u"PDF" + kSep + u"書庫カタログ"));
  EXPECT_TRUE(fs::is_directory(temp.Path() / fs::path(u"PDF") / fs::path(u"書庫カタログ")));
}

TEST(EnsureFolderTest, ExistingFileCountsAsExisting) {
  TempFolder temp;
  const std::u16string file = temp.WriteFile(u"plain.txt", "x");
  // True means only that something exists at the path. A caller cannot conclude from it that the
  // path is a folder.
  EXPECT_TRUE(app::EnsureFolder(file));
  // A folder below a file cannot be made, and every later step fails too.
  EXPECT_FALSE(app::EnsureFolder(file + kSep + u"sub" + kSep + u"deeper"));
  EXPECT_FALSE(fs::exists(fs::path(file + kSep + u"sub")));
}

TEST(EnsureFolderTest, UnreachableRootGivesFalse) {
#ifdef _WIN32
  // A drive letter that no drive answers to.
  EXPECT_FALSE(app::EnsureFolder(u"Q:\\VelmorTest\\A"));
#else
  // /proc is the kernel's own file system and takes no new folders, so this fails even for root.
  EXPECT_FALSE(app::EnsureFolder(u"/proc/velmor-test/A"));
#endif
}

TEST(EnsureFolderTest, PathOfTheLengthLimitOrMoreCountsAsAbsent) {
  TempFolder temp;
  std::u16string longPath = temp.Text() + kSep;
  while (longPath.size() < platform::kMaxPath + 10) longPath += u"x";
  EXPECT_FALSE(platform::PathExists(longPath));
  std::u16string justBelow = temp.Text() + kSep;
  // Pads the name so that the whole path has kMaxPath - 1 units, the longest that still counts as
  // present. With a limit of 260 and a prefix of 40 units, that is 219 times "y".
  justBelow += std::u16string(platform::kMaxPath - 1 - justBelow.size(), u'y');
  ASSERT_EQ(justBelow.size(), platform::kMaxPath - 1);
  // Absent before the creation, so the true result afterwards comes from the new folder and shows
  // that this length is still within the limit.
  EXPECT_FALSE(platform::PathExists(justBelow));
  EXPECT_TRUE(platform::CreateFolder(justBelow));
  EXPECT_TRUE(platform::PathExists(justBelow));
  EXPECT_FALSE(platform::PathExists(justBelow + u"z"));  // 260 units: absent even if it existed
}

}  // namespace
}  // namespace velmor
