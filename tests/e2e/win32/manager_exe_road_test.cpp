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
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/settings_store.h"
#include "e2e/client_road.h"
#include "e2e/road_walks.h"
#include "gui_test_support.h"
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "program_process.h"
#include "sample_library/sample_library.h"
#include "start_menu_shortcut.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using ui::gui_test::Listening;
using ui::gui_test::ProgramProcess;
using ui::gui_test::RunCommand;
using ui::gui_test::WaitUntil;

constexpr tools::sample_library::Edition kEdition = tools::sample_library::Edition::Personal;

// The installed program's folder, or empty when the build's program is walked.
std::u16string InstalledProgramFolder() {
  wchar_t folder[1024] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMOR_INSTALLED_PROGRAM_FOLDER", folder, 1024);
  return length > 0 && length < 1024 ? platform::FromWide(folder) : std::u16string();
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
    if (runValueWritten_) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"VelmorManager");
    }
    if (registered_) {
      RunCommand(u"reg delete \"HKLM\\" + tools::sample_library::RegistrationKey(kEdition) + u"\" /f");
    }
  }

  void StartManager(int bindersPerCabinet) {
    StartManager(
        tools::sample_library::StandardLibrary(kEdition, tools::sample_library::IniEncoding::Cp932, bindersPerCabinet));
  }

  void StartManager(const tools::sample_library::LibraryPlan& plan) {
    PrepareProgramAndLibrary(plan);
    if (HasFatalFailure()) return;
    const app::SettingsStore settings((workingFolder_ / "Velmor.INI").u16string());
    const char16_t* keys[] = {app::kKeyLinkFolder1, app::kKeyLinkFolder2, app::kKeyLinkFolder3};
    // Every row is written, the unused ones empty: an installed program keeps
    // its profile from one test to the next, and a link folder left from an
    // earlier test's library must not be walked too.
    for (std::size_t i = 0; i < 3; ++i) {
      settings.WriteProfileText(app::kSectionLinkFolder, keys[i], i < rootFolders_.size() ? rootFolders_[i] : u"");
    }
    settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"pw");
    port_ = ui::gui_test::FreePort();
    settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(port_));

    manager_ = std::make_unique<ProgramProcess>(program_.u16string(), workingFolder_.u16string());
    ASSERT_TRUE(manager_->Started()) << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return Listening(port_); }));
  }

  // The program in its folder (a copy of the build's, or the installed one)
  // and the library registered; program_ and workingFolder_ say how the
  // user starts it.
  void PrepareProgramAndLibrary(const tools::sample_library::LibraryPlan& plan) {
    program_ = programFolder_ / "VelmorManager.exe";
    workingFolder_ = temp_.Path();
    if (const std::u16string installed = InstalledProgramFolder(); !installed.empty()) {
      // The installer's shortcut must start the installed program in its own
      // folder, where the profile then lives beside DATA and PDF.
      const auto shortcut = test::ReadStartMenuShortcut(u"Sorelポータブルマネージャ.lnk");
      ASSERT_TRUE(shortcut.has_value()) << "no Start-menu shortcut";
      programFolder_ = fs::path(installed);
      program_ = fs::path(shortcut->program);
      workingFolder_ = fs::path(shortcut->workingFolder);
      ASSERT_TRUE(fs::exists(program_)) << program_;
      ASSERT_TRUE(fs::equivalent(program_, programFolder_ / "VelmorManager.exe")) << program_;
      ASSERT_TRUE(fs::equivalent(workingFolder_, programFolder_)) << workingFolder_;
    } else {
      fs::create_directories(programFolder_);
      const fs::path testsFolder = fs::path(ui::gui_test::VelmorManagerBesideTests()).parent_path();
      fs::copy_file(testsFolder / "VelmorManager.exe", program_);
      fs::copy_file(testsFolder / "pdftool.dll", programFolder_ / "pdftool.dll");
    }

    const tools::sample_library::WrittenLibrary library =
        tools::sample_library::WriteLibrary(plan, temp_.Text(u"library"));
    // The way a user (or the library's installer) records the library.
    ASSERT_EQ(RunCommand(tools::sample_library::RegistrationCommand(kEdition, library.installFolder)), 0u);
    registered_ = true;
    rootFolders_ = library.rootFolders;
  }

  // History rows are read from the main window's list.
  test::ServedProgram Served() const {
    return {port_, programFolder_, [this](const std::string& text) {
              const std::u16string wanted = platform::FromUtf8(text);
              const std::vector<std::u16string> rows = manager_->HistoryTexts(manager_->MainWindow());
              return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const std::u16string& row) {
                return row.find(wanted) != std::u16string::npos;
              }));
            }};
  }

  test::TempFolder temp_;
  fs::path programFolder_ = temp_.Path() / "program";
  fs::path program_;
  fs::path workingFolder_;
  std::vector<std::u16string> rootFolders_;
  std::uint16_t port_ = 0;
  bool registered_ = false;
  bool runValueWritten_ = false;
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

TEST_F(ManagerExeRoadTest, ClientsOfOneCatalogEachGetTheBinderTheyAskedForUnderLoad) {
  // 20 binders of two pages, each binder's pages naming it. Fewer clients
  // than natively: under wine an export takes the better part of a second.
  StartManager(
      tools::sample_library::UniformLibrary(kEdition, tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 20, 2));
  test::WalkSharedCatalogUnderLoad(Served(), {.pagesPerBinder = 2, .downloaders = 20, .rounds = 2, .fetchers = 60});
}

// Start at log-on as the user sets it up: the box checked in the settings
// dialog of the program started as usual, OK; then, after the program has
// ended (a log-off), the Run value's command line started as Windows starts
// it at the next log-on, in the system folder. It must serve with the
// settings that the dialog saved: their port, password and link folders.
TEST_F(ManagerExeRoadTest, StartedAtLogOnItServesWithTheSettingsOfItsDialog) {
  PrepareProgramAndLibrary(
      tools::sample_library::StandardLibrary(kEdition, tools::sample_library::IniEncoding::Cp932, 3));
  ASSERT_FALSE(HasFatalFailure());
  wchar_t systemFolder[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(systemFolder, MAX_PATH), 0u);
  // The test would prove nothing if the system folder had settings of its own.
  ASSERT_FALSE(fs::exists(fs::path(systemFolder) / "Velmor.INI"));

  {
    // Started from Explorer or the installer's shortcut: in its own folder.
    ProgramProcess first(program_.u16string(), programFolder_.u16string());
    ASSERT_TRUE(first.Started()) << GetLastError();
    const HWND window = first.MainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(first.WaitForInputIdle());
    PostMessageW(window, WM_COMMAND, 1030, 0);  // 設定
    const HWND dialog = first.Window(L"#32770", L"設定");
    ASSERT_NE(dialog, nullptr);
    // Shown once its fields are filled from the profile: texts set before
    // would be overwritten.
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(dialog) != FALSE; }));
    const int linkFields[] = {1022, 1011, 1012};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::u16string folder = i < rootFolders_.size() ? rootFolders_[i] : u"";
      SendDlgItemMessageW(dialog, linkFields[i], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(platform::Wide(folder)));
    }
    SendDlgItemMessageW(dialog, 1027, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"pw"));
    SendDlgItemMessageW(dialog, 1030, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"pw"));
    port_ = ui::gui_test::FreePort();
    const std::wstring port = std::to_wstring(port_);
    SendDlgItemMessageW(dialog, 1028, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(port.c_str()));
    if (IsDlgButtonChecked(dialog, 1032) != BST_CHECKED) ui::gui_test::Click(dialog, 1032);
    ASSERT_EQ(IsDlgButtonChecked(dialog, 1032), static_cast<UINT>(BST_CHECKED));
    runValueWritten_ = true;
    ui::gui_test::Click(dialog, IDOK);
    // The window reads the saved settings and listens on their port.
    ASSERT_TRUE(WaitUntil([&] { return Listening(port_); }));
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    ASSERT_EQ(first.WaitForExit(), 0u);
  }
  ASSERT_FALSE(Listening(port_));

  wchar_t runValue[2048] = {};
  DWORD size = sizeof runValue;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"VelmorManager",
                         RRF_RT_REG_SZ, nullptr, runValue, &size),
            ERROR_SUCCESS);
  // Still the bare path of the executable, as the rule for "on" reads it.
  ASSERT_TRUE(fs::equivalent(fs::path(runValue), program_)) << platform::ToUtf8(platform::FromWide(runValue));

  manager_ = std::make_unique<ProgramProcess>(ProgramProcess::CommandLine{platform::FromWide(runValue)},
                                              platform::FromWide(systemFolder));
  ASSERT_TRUE(manager_->Started()) << GetLastError();
  ASSERT_TRUE(WaitUntil([&] { return Listening(port_); }));
  test::WalkWholeRoad(Served());
}

// How many times the window answers a message while work goes on, until
// done() says the work has ended: a window whose thread does the work itself
// answers at most once (before the work begins), one that hands it on keeps
// answering. The tests ask for two answers, the fewest that tell the two
// apart: on a busy machine one answer may take a second or more. How fast it
// answers is the window benchmark's business (velmor_bench_window), not this
// test's: each message may wait long.
int AnswersUntil(HWND window, const std::function<bool()>& done) {
  int answered = 0;
  while (!done()) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result) == 0) break;
    ++answered;
  }
  return answered;
}

TEST_F(ManagerExeRoadTest, MainWindowAnswersWhileACatalogOfThousandsOfBindersGoesOut) {
  // 2400 binders, without pages: the catalog is what counts here.
  StartManager(
      tools::sample_library::UniformLibrary(kEdition, tools::sample_library::IniEncoding::Cp932, 1, 4, 12, 50, 0));
  const HWND window = manager_->MainWindow();
  ASSERT_NE(window, nullptr);
  auto client = test::TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("getbig"));
  const std::string first = client->ReceiveReply();
  ASSERT_TRUE(first.starts_with("*JxPCMD00101")) << first.substr(0, 40);
  // The window answers while the first 600 frames go out (paced, they take
  // some seconds whatever the machine's speed); then the client
  // leaves, and the scan runs to its end without it: the catalog file is
  // written all the same.
  std::string received = first;
  const int whileGoingOut = AnswersUntil(window, [&] {
    received += client->ReceiveFor(std::chrono::milliseconds(1));
    std::size_t frames = 0;
    for (std::size_t at = received.find("*JxPCMD"); at != std::string::npos; at = received.find("*JxPCMD", at + 1)) {
      ++frames;
    }
    return frames >= 600;
  });
  client->Close();
  const fs::path catalog = programFolder_ / "DATA" / "big";
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(catalog); }, std::chrono::minutes(2)));
  EXPECT_GE(whileGoingOut, 2);
}

TEST_F(ManagerExeRoadTest, MainWindowAnswersWhileABinderOfHundredsOfPagesIsCombined) {
  StartManager(
      tools::sample_library::UniformLibrary(kEdition, tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 1, 300));
  const HWND window = manager_->MainWindow();
  ASSERT_NE(window, nullptr);
  const test::CatalogWalk walk = test::WalkCatalog(port_, "pages");
  ASSERT_FALSE(walk.frames.empty());
  auto client = test::TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("pdf00000pages"));
  // Until the announcement comes, the pages are being combined.
  const int whileCombining = AnswersUntil(window, [&] { return client->Readable(std::chrono::milliseconds(1)); });
  EXPECT_GE(whileCombining, 2);
  const std::string announce = client->ReceiveTransferAnnouncement();
  EXPECT_TRUE(announce.starts_with("SENDPDF")) << announce;
  EXPECT_NE(announce, "SENDPDF0");
}

TEST_F(ManagerExeRoadTest, EscDuringAnExportEndsCleanlyWithTheFileWhole) {
  StartManager(
      tools::sample_library::UniformLibrary(kEdition, tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 1, 300));
  const HWND window = manager_->MainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(test::WalkCatalog(port_, "pages").frames.back(), "*JxPCMD00002");
  auto client = test::TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("pdf00000pages"));
  // The list is written just before the pages are combined.
  const fs::path list = programFolder_ / "PDF" / "pages" / "pdflist.txt";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(list); }, std::chrono::seconds(60)));
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(manager_->WaitForExit(60000), 0u);
  manager_.reset();
  // The export under way was finished, not cut off: what lies in place of
  // temp.pdf is whole, and nothing half-written is left beside it.
  const fs::path output = programFolder_ / "PDF" / "pages" / "temp.pdf";
  ASSERT_TRUE(fs::exists(output));
  EXPECT_EQ(test::PageTexts(test::ReadWholeFile(output)).size(), 300u);
  for (const auto& entry : fs::directory_iterator(output.parent_path())) {
    EXPECT_TRUE(entry.path().filename() == "temp.pdf" || entry.path().filename() == "pdflist.txt") << entry.path();
  }
}

}  // namespace
}  // namespace velmor
