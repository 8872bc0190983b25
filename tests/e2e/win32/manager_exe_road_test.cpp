// VelmorManager.exe from the outside: copied into a program folder of its own
// with the PDF tool library, the library registered with the system's own
// "reg add", started in a working folder that holds its profile, and walked
// by clients over loopback as the portable client walks it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "e2e/client_road.h"
#include "gui_test_support.h"
#include "platform/text.h"
#include "program_process.h"
#include "sample_library/sample_library.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using ui::gui_test::Listening;
using ui::gui_test::ProgramProcess;
using ui::gui_test::RunCommand;
using ui::gui_test::WaitUntil;

constexpr sample::Edition kEdition = sample::Edition::Personal;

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
    fs::create_directories(programFolder_);
    const fs::path testsFolder = fs::path(ui::gui_test::VelmorManagerBesideTests()).parent_path();
    fs::copy_file(testsFolder / "VelmorManager.exe", programFolder_ / "VelmorManager.exe");
    fs::copy_file(testsFolder / "pdftool.dll", programFolder_ / "pdftool.dll");

    const sample::WrittenLibrary library = sample::WriteLibrary(
        sample::StandardLibrary(kEdition, sample::IniEncoding::Cp932, bindersPerCabinet),
        temp_.Text(u"library"));
    // The way a user (or the library's installer) records the library.
    ASSERT_EQ(RunCommand(sample::RegistrationCommand(kEdition, library.installFolder)), 0u);
    registered_ = true;

    const SettingsStore settings(temp_.Text(u"Velmor.INI"));
    const char16_t* keys[] = {kKeyLinkFolder1, kKeyLinkFolder2, kKeyLinkFolder3};
    for (std::size_t i = 0; i < library.rootFolders.size() && i < 3; ++i) {
      settings.WriteProfileText(kSectionLinkFolder, keys[i], library.rootFolders[i]);
    }
    settings.WriteProfileText(kSectionCommon, kKeyAuthPass, u"pw");
    port_ = ui::gui_test::FreePort();
    settings.WriteProfileText(kSectionNetwork, kKeyPortNo, ToU16(port_));

    manager_ = std::make_unique<ProgramProcess>((programFolder_ / "VelmorManager.exe").u16string(), temp_.Text());
    ASSERT_TRUE(manager_->Started()) << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return Listening(port_); }));
  }

  fs::path TempPdf(const std::string& catalogName) const { return programFolder_ / "PDF" / catalogName / "temp.pdf"; }

  // Whether the main window's history comes to hold a row ("peer|text")
  // that contains the text.
  bool HistoryHas(const std::u16string& text) const {
    return WaitUntil([&] { return HistoryCount(text) > 0; });
  }
  std::size_t HistoryCount(const std::u16string& text) const {
    const std::vector<std::u16string> rows = manager_->HistoryTexts(manager_->MainWindow());
    return static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [&](const std::u16string& row) { return row.find(text) != std::u16string::npos; }));
  }

  test::TempFolder temp_;
  fs::path programFolder_ = temp_.Path() / "program";
  std::uint16_t port_ = 0;
  bool registered_ = false;
  std::unique_ptr<ProgramProcess> manager_;
};

TEST_F(ManagerExeRoadTest, WholeRoadOfTheClient) {
  StartManager(3);
  auto auth = test::TestClient::Connect(port_);
  ASSERT_NE(auth, nullptr);
  auth->Send("Auth");
  EXPECT_EQ(auth->ReceiveReply(), "PASSpw");
  auth.reset();

  const test::CatalogWalk walk = test::WalkCatalog(port_, "road");
  ASSERT_FALSE(walk.frames.empty());
  EXPECT_EQ(walk.frames.back(), "*JxPCMD00002");
  EXPECT_TRUE(walk.serverClosed);
  // Every announcing frame came twice: at once during the scan, then again.
  std::string announced;
  for (const std::string& frame : walk.frames) {
    if (frame != "*JxPCMD00407" && frame != "*JxPCMD00002") announced += frame;
  }
  EXPECT_EQ(walk.duringScan, announced + "*JxPCMD00001");
  EXPECT_TRUE(fs::exists(programFolder_ / "DATA" / "road"));

  const std::vector<int> ids = test::BinderIds(walk.frames, {});
  ASSERT_GE(ids.size(), 6u);
  std::size_t downloaded = 0, refused = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool mVariant = i % 2 == 1;
    const auto download = test::DownloadBinder(port_, ids[i], "road", mVariant);
    ASSERT_TRUE(download.has_value());
    const std::string word = mVariant ? "MSENDPDF" : "SENDPDF";
    if (download->announce == word + "0") {  // a binder whose pages are all missing
      ++refused;
      continue;
    }
    EXPECT_EQ(download->announce, word + std::to_string(download->bytes.size()));
    EXPECT_EQ(download->end, mVariant ? "MENDPDF" : "ENDPDF");
    EXPECT_TRUE(download->serverClosed);
    EXPECT_EQ(download->bytes, test::ReadWholeFile(TempPdf("road"))) << "binder " << ids[i];
    EXPECT_TRUE(test::InPageOrder(test::PageTexts(download->bytes))) << "binder " << ids[i];
    ++downloaded;
  }
  EXPECT_GE(downloaded, 6u);
  // A row for each binder: its title when sent, 送信失敗 when refused.
  EXPECT_TRUE(WaitUntil([&] { return HistoryCount(u"|バインダ送信：") == ids.size(); }));
  EXPECT_EQ(HistoryCount(kHistorySendFailed), refused);

  // Cancelling in the middle of a transfer ends the session.
  auto cancel = test::TestClient::Connect(port_);
  ASSERT_NE(cancel, nullptr);
  cancel->Send("pdf" + std::string(5 - std::to_string(ids.front()).size(), '0') + std::to_string(ids.front()) + "road");
  EXPECT_EQ(cancel->ReceiveReply().rfind("SENDPDF", 0), 0u);
  cancel->Send("NEXT");
  EXPECT_EQ(cancel->ReceiveReply().rfind("SENDDATA", 0), 0u);
  cancel->Send("CANCELPDF");
  EXPECT_TRUE(cancel->WaitForClose());
  EXPECT_TRUE(HistoryHas(u"|バインダ送信：" + std::u16string(kHistorySendCancelled)));
  EXPECT_TRUE(HistoryHas(u"127.0.0.1|" + std::u16string(kHistoryAuthRequest)));
}

TEST_F(ManagerExeRoadTest, TwoClientsWithDifferentCatalogsAtOnce) {
  StartManager(2);
  std::string results[2];
  std::thread clients[2];
  for (int c = 0; c < 2; ++c) {
    clients[c] = std::thread([&, c] {
      const std::string name = c == 0 ? "alpha" : "beta";
      const test::CatalogWalk walk = test::WalkCatalog(port_, name);
      const std::vector<int> ids = test::BinderIds(walk.frames, {});
      if (ids.empty() || !walk.serverClosed) return;
      const auto download = test::DownloadBinder(port_, ids.back(), name, c == 1);
      if (download && !download->bytes.empty() && download->bytes == test::ReadWholeFile(TempPdf(name))) {
        results[c] = "ok";
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "ok");
  EXPECT_TRUE(fs::exists(programFolder_ / "DATA" / "alpha"));
  EXPECT_TRUE(fs::exists(programFolder_ / "DATA" / "beta"));
}

}  // namespace
}  // namespace velmor
