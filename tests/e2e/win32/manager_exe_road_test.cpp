// VelmorManager.exe from the outside: copied into a program folder of its own
// with the PDF tool library, the library registered with the system's own
// "reg add", started in a working folder that holds its profile, and walked
// by clients over loopback as the portable client walks it.
//
// With VELMOR_INSTALLED_PROGRAM_FOLDER naming the folder that the installer
// filled (scripts/test-installer.sh), the walks go to the installed program
// instead, started as its Start-menu shortcut starts it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/settings_store.h"
#include "e2e/road_walks.h"
#include "gui_test_support.h"
#include "platform/text.h"
#include "program_process.h"
#include "sample_library/sample_library.h"
#include "start_menu_shortcut.h"
#include "support/temp_folder.h"
#include "ui/win32/wide_text.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using ui::gui_test::Listening;
using ui::gui_test::ProgramProcess;
using ui::gui_test::RunCommand;
using ui::gui_test::WaitUntil;

constexpr sample::Edition kEdition = sample::Edition::Personal;

// The installed program's folder, or empty when the build's program is walked.
std::u16string InstalledProgramFolder() {
  wchar_t folder[1024] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMOR_INSTALLED_PROGRAM_FOLDER", folder, 1024);
  return length > 0 && length < 1024 ? ui::FromWide(folder) : std::u16string();
}

class ManagerExeRoadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (manager_ != nullptr) {
      // Ended as the user ends it, so that it takes its tray icon along.
      const HWND window = manager_->MainWindow();
      if (window != nullptr) PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
      EXPECT_EQ(manager_->WaitForExit(), 0u);
      manager_.reset();
    }
    if (registered_) {
      RunCommand(u"reg delete \"HKLM\\" + sample::RegistrationKey(kEdition) + u"\" /f");
    }
  }

  void StartManager(int bindersPerCabinet) {
    fs::path program = programFolder_ / "VelmorManager.exe";
    fs::path workingFolder = temp_.Path();
    if (const std::u16string installed = InstalledProgramFolder(); !installed.empty()) {
      // The installer's shortcut must start the installed program in its own
      // folder, where the profile then lives beside DATA and PDF.
      const auto shortcut = test::ReadStartMenuShortcut(u"Sorelポータブルマネージャ.lnk");
      ASSERT_TRUE(shortcut.has_value()) << "no Start-menu shortcut";
      programFolder_ = fs::path(installed);
      program = fs::path(shortcut->program);
      workingFolder = fs::path(shortcut->workingFolder);
      ASSERT_TRUE(fs::exists(program)) << program;
      ASSERT_TRUE(fs::equivalent(program, programFolder_ / "VelmorManager.exe")) << program;
      ASSERT_TRUE(fs::equivalent(workingFolder, programFolder_)) << workingFolder;
    } else {
      fs::create_directories(programFolder_);
      const fs::path testsFolder = fs::path(ui::gui_test::VelmorManagerBesideTests()).parent_path();
      fs::copy_file(testsFolder / "VelmorManager.exe", program);
      fs::copy_file(testsFolder / "pdftool.dll", programFolder_ / "pdftool.dll");
    }

    const sample::WrittenLibrary library = sample::WriteLibrary(
        sample::StandardLibrary(kEdition, sample::IniEncoding::Cp932, bindersPerCabinet),
        temp_.Text(u"library"));
    // The way a user (or the library's installer) records the library.
    ASSERT_EQ(RunCommand(sample::RegistrationCommand(kEdition, library.installFolder)), 0u);
    registered_ = true;

    const SettingsStore settings((workingFolder / "Velmor.INI").u16string());
    const char16_t* keys[] = {kKeyLinkFolder1, kKeyLinkFolder2, kKeyLinkFolder3};
    for (std::size_t i = 0; i < library.rootFolders.size() && i < 3; ++i) {
      settings.WriteProfileText(kSectionLinkFolder, keys[i], library.rootFolders[i]);
    }
    settings.WriteProfileText(kSectionCommon, kKeyAuthPass, u"pw");
    port_ = ui::gui_test::FreePort();
    settings.WriteProfileText(kSectionNetwork, kKeyPortNo, ToU16(port_));

    manager_ = std::make_unique<ProgramProcess>(program.u16string(), workingFolder.u16string());
    ASSERT_TRUE(manager_->Started()) << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return Listening(port_); }));
  }

  // History rows are read from the main window's list.
  test::ServedProgram Served() const {
    return {port_, programFolder_, [this](const std::string& text) {
              const std::u16string wanted = FromUtf8(text);
              const std::vector<std::u16string> rows = manager_->HistoryTexts(manager_->MainWindow());
              return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const std::u16string& row) {
                return row.find(wanted) != std::u16string::npos;
              }));
            }};
  }

  test::TempFolder temp_;
  fs::path programFolder_ = temp_.Path() / "program";
  std::uint16_t port_ = 0;
  bool registered_ = false;
  std::unique_ptr<ProgramProcess> manager_;
};

TEST_F(ManagerExeRoadTest, WholeRoadOfTheClient) {
  StartManager(3);
  test::WalkWholeRoad(Served());
}

TEST_F(ManagerExeRoadTest, TwoClientsWithDifferentCatalogsAtOnce) {
  StartManager(2);
  test::WalkTwoCatalogsAtOnce(Served());
}

}  // namespace
}  // namespace velmor
