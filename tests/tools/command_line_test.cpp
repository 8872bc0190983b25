// Every program answers --help, --version and an unknown option the same way,
// without doing its work: no server starts, no settings file or library is
// written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace velmor {
namespace {

TEST(ProgramCommandLineTest, HelpVersionAndUnknownOption) {
  struct Program {
    const char* path;
    const char* name;
  };
  const Program programs[] = {
      {VELMOR_MANAGER_PATH, "velmor-manager"},
      {VELMOR_CLIENT_PATH, "velmor-client"},
      {VELMOR_SETTINGS_PATH, "velmor-settings"},
      {VELMOR_SAMPLE_LIBRARY_PATH, "velmor-sample-library"},
  };
  // A program that started its work instead would still be running (the
  // server) or leave files behind; the limit only bounds a broken run.
  const auto limit = std::chrono::seconds(60);
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    const test::TempFolder folder;

    test::ChildProcess help(program.path, {"--help"}, folder.Path().string());
    ASSERT_EQ(help.WaitForExit(limit), std::optional<int>(0));
    help.ReadAvailable();
    EXPECT_NE(help.Output().find(std::string("Usage: ") + program.name), std::string::npos) << help.Output();
    EXPECT_NE(help.Output().find("--version"), std::string::npos) << help.Output();
    EXPECT_EQ(help.Errors(), "");

    test::ChildProcess version(program.path, {"--version"}, folder.Path().string());
    ASSERT_EQ(version.WaitForExit(limit), std::optional<int>(0));
    version.ReadAvailable();
    EXPECT_EQ(version.Output(), std::string(program.name) + " " + VELMOR_VERSION + "\n");
    EXPECT_EQ(version.Errors(), "");

    test::ChildProcess unknown(program.path, {"--no-such-option"}, folder.Path().string());
    ASSERT_EQ(unknown.WaitForExit(limit), std::optional<int>(2));
    unknown.ReadAvailable();
    EXPECT_EQ(unknown.Output(), "");
    const std::string& error = unknown.Errors();
    EXPECT_EQ(error.rfind(std::string(program.name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("--no-such-option"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "one line: " << error;

    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "the program did its work";
  }
}

}  // namespace
}  // namespace velmor
