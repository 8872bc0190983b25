#include "app/profile_location.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings_store.h"
#include "support/temp_folder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Which folder's Velmor.INI a start takes, for each of the folders holding
// one or not; the program's folder with a trailing separator, as
// app::ProgramFolder() gives it.
TEST(StartupProfilePath, TheCurrentFoldersWhenItHasOneElseTheProgramsElseTheCurrentFolders) {
  enum Which { Current, Program };
  const struct {
    const char* name;
    bool currentHolds, programHolds;
    Which expected;
  } cases[] = {
      {"both hold one", true, true, Current},
      {"only the current folder", true, false, Current},
      {"only the program's folder (a start at log-on)", false, true, Program},
      {"neither: where the first save creates it", false, false, Current},
  };
  for (const auto& c : cases) {
    test::TempFolder current, program;
    if (c.currentHolds) current.WriteFile(u"Velmor.INI", "[Network]\r\nPortNO=1\r\n");
    if (c.programHolds) program.WriteFile(u"Velmor.INI", "[Network]\r\nPortNO=2\r\n");
    const std::u16string programFolder = (program.Path() / "").u16string();
    const std::u16string found = app::StartupProfilePath(current.Text(), programFolder);
    EXPECT_EQ(found, c.expected == Current ? current.Text(u"Velmor.INI") : program.Text(u"Velmor.INI")) << c.name;
  }
}

TEST(StartupProfilePath, AFolderNamedLikeTheProfileCountsAsTheCurrentFoldersOwn) {
  // Something at the name is the current folder's: today's rule reads it
  // (as nothing), and a profile beside the program must not replace it.
  test::TempFolder current, program;
  fs::create_directory(current.Path() / "Velmor.INI");
  program.WriteFile(u"Velmor.INI", "[Network]\r\nPortNO=2\r\n");
  EXPECT_EQ(app::StartupProfilePath(current.Text(), program.Text()), current.Text(u"Velmor.INI"));
}

}  // namespace
}  // namespace velmor
