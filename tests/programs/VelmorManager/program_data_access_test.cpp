// The start-up check of the folders that the program writes beside itself,
// on real folders: what exists there decides where a file is tried, and the
// try leaves nothing behind. A folder that refuses writes for real (a
// read-only mount) is the packaging test's: VelmorManager.exe started there.
#include "programs/VelmorManager/program_data_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace velmor::programs {
namespace {

namespace fs = std::filesystem;

TEST(CanWriteProgramData, TriesWhereTheProgramWillWrite) {
  const struct {
    const char* name;
    bool dataFolder, dataFile, pdfFolder, pdfFile;
    bool writable;
  } cases[] = {
      {"neither folder yet: the program folder", false, false, false, false, true},
      {"both folders there", true, false, true, false, true},
      {"DATA there, PDF still to come", true, false, false, false, true},
      {"a file named DATA", false, true, true, false, false},
      {"a file named PDF", true, false, false, true, false},
  };
  for (const auto& c : cases) {
    const test::TempFolder program;
    if (c.dataFolder) fs::create_directory(program.Path() / "DATA");
    if (c.dataFile) program.WriteFile(u"DATA", "mine");
    if (c.pdfFolder) fs::create_directory(program.Path() / "PDF");
    if (c.pdfFile) program.WriteFile(u"PDF", "mine");
    const auto before = std::distance(fs::recursive_directory_iterator(program.Path()), {});

    EXPECT_EQ(CanWriteProgramData(app::PlacesIn(program.Text())), c.writable) << c.name;
    // Nothing made, nothing left: the tries are gone with their handles.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(program.Path()), {}), before) << c.name;
  }
}

TEST(CanWriteProgramData, AProgramFolderThatIsNotThereCannotBeWritten) {
  const test::TempFolder parent;
  EXPECT_FALSE(CanWriteProgramData(app::PlacesIn(parent.Text(u"gone"))));
  EXPECT_FALSE(fs::exists(parent.Path() / "gone"));
}

}  // namespace
}  // namespace velmor::programs
