// velmor-manager from the outside: copied into a program folder of its own
// with the PDF tool library, serving a generated library, walked by clients
// over loopback as the portable client walks it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/settings_store.h"
#include "e2e/client_road.h"
#include "e2e/road_walks.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/isolated_user.h"
#include "support/process_usage.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::FreePort;
using test::OpenDescriptors;
using test::StatusKilobytes;

class ManagerRoadTest : public ::testing::Test {
 protected:
  void StartManager(int bindersPerCabinet) {
    StartManager(tools::sample_library::StandardLibrary(tools::sample_library::Edition::Personal,
                                                        tools::sample_library::IniEncoding::Cp932, bindersPerCabinet));
  }

  void StartManager(const tools::sample_library::LibraryPlan& plan) {
    fs::create_directories(programFolder_);
    fs::copy_file(VELMOR_MANAGER_PATH, programFolder_ / "velmor-manager");
    fs::copy_file(VELMOR_PDFTOOL_PATH, programFolder_ / "libpdftool.so");
    fs::create_directories(runtimeFolder_);
    const tools::sample_library::WrittenLibrary library =
        tools::sample_library::WriteLibrary(plan, platform::FromUtf8((temp_.Path() / "library").string()));
    ASSERT_TRUE(
        tools::sample_library::RegisterLibrary(tools::sample_library::Edition::Personal, library.installFolder));
    const app::SettingsStore settings(platform::FromUtf8((temp_.Path() / "Velmor.INI").string()));
    const char16_t* keys[] = {app::kKeyLinkFolder1, app::kKeyLinkFolder2, app::kKeyLinkFolder3};
    for (std::size_t i = 0; i < library.rootFolders.size() && i < 3; ++i) {
      settings.WriteProfileText(app::kSectionLinkFolder, keys[i], library.rootFolders[i]);
    }
    settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"pw");
    port_ = FreePort();
    settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(port_));
    manager_ = std::make_unique<ChildProcess>(
        (programFolder_ / "velmor-manager").string(), std::vector<std::string>{}, temp_.Path().string(),
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtimeFolder_.string()}});
    ASSERT_TRUE(manager_->WaitForErrorLine("listening on")) << manager_->Errors();
  }

  // A sanitizer build of the program reports what it found on standard
  // error, where no other check looks: any such report fails the test.
  void TearDown() override {
    if (!manager_) return;
    manager_->ReadAvailable();
    EXPECT_EQ(manager_->Errors().find("Sanitizer"), std::string::npos) << manager_->Errors();
  }

  fs::path TempPdf(const std::string& catalogName) const { return programFolder_ / "PDF" / catalogName / "temp.pdf"; }

  // History rows are the lines on standard output.
  test::ServedProgram Served() {
    return {port_, programFolder_, [this](const std::string& text) {
              manager_->ReadAvailable();
              std::size_t rows = 0;
              std::istringstream lines(manager_->Output());
              for (std::string line; std::getline(lines, line);) rows += line.find(text) != std::string::npos;
              return rows;
            }};
  }

  test::IsolatedUser user_;
  test::TempFolder temp_;
  fs::path programFolder_ = temp_.Path() / "program";
  fs::path runtimeFolder_ = temp_.Path() / "runtime";
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> manager_;
};

TEST_F(ManagerRoadTest, CatalogNameFromThePeerReachesStderrEscaped) {
  StartManager(1);
  // Too long for a file name, so the catalog cannot be written and the
  // program reports it with the name; the name carries line ends and a
  // terminal command.
  const std::string name = std::string(120, 'a') + "\x1B[2J\r\nvelmor-manager forged\t" + std::string(160, 'b');
  auto client = test::TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("get" + name));
  const auto line = manager_->WaitForErrorLine("aaaa\\x1B[2J\\x0D\\x0Avelmor-manager forged\\x09bbbb");
  ASSERT_TRUE(line) << manager_->Errors();
  EXPECT_NE(line->find("127.0.0.1: "), std::string::npos) << *line;
  EXPECT_EQ(manager_->Errors().find('\x1B'), std::string::npos);
  EXPECT_EQ(manager_->Errors().find('\r'), std::string::npos);
  EXPECT_EQ(manager_->Errors().find("\nvelmor-manager forged"), std::string::npos);
}

TEST_F(ManagerRoadTest, WholeRoadOfTheClient) {
  StartManager(3);
  test::WalkWholeRoad(Served());
}

TEST_F(ManagerRoadTest, TwoClientsWithDifferentCatalogsAtOnce) {
  StartManager(2);
  test::WalkTwoCatalogsAtOnce(Served());
}

TEST_F(ManagerRoadTest, ClientsOfOneCatalogEachGetTheBinderTheyAskedForUnderLoad) {
  // 40 binders of two pages, each binder's pages naming it.
  StartManager(tools::sample_library::UniformLibrary(tools::sample_library::Edition::Personal,
                                                     tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 40, 2));
  test::WalkSharedCatalogUnderLoad(Served(), {.pagesPerBinder = 2, .downloaders = 40, .rounds = 3, .fetchers = 100});
}

TEST_F(ManagerRoadTest, FiftyClientsAtOnceLeaveNothingBehind) {
  StartManager(1);
  const pid_t pid = manager_->Pid();
  // Count once the program has answered a first client: everything it opens
  // for itself is open by then.
  {
    auto first = test::TestClient::Connect(port_);
    ASSERT_NE(first, nullptr);
    first->Send("Test");
    ASSERT_EQ(first->ReceiveReply(), "ECHO:");
  }
  std::this_thread::sleep_for(200ms);
  const std::size_t descriptorsBefore = OpenDescriptors(pid);
  constexpr int kClients = 50;
  std::atomic<int> walks{0}, downloads{0}, failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const std::string name = "load" + std::to_string(c);
      const test::CatalogWalk walk = test::WalkCatalog(port_, name);
      if (walk.frames.empty() || walk.frames.back() != "*JxPCMD00002" || !walk.serverClosed) {
        ++failures;
        return;
      }
      ++walks;
      const std::vector<int> ids = test::BinderIds(walk.frames, {});
      for (std::size_t i = 0; i < ids.size() && i < 2; ++i) {
        const auto download = test::DownloadBinder(port_, ids[i], name, i == 1);
        if (!download || download->bytes.empty() || download->bytes != test::ReadWholeFile(TempPdf(name))) {
          ++failures;
          return;
        }
        ++downloads;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(walks.load(), kClients);
  EXPECT_EQ(downloads.load(), 2 * kClients);
  // Every session has ended and given its socket back.
  std::size_t descriptorsAfter = OpenDescriptors(pid);
  for (int i = 0; i < 100 && descriptorsAfter > descriptorsBefore; ++i) {
    std::this_thread::sleep_for(50ms);
    descriptorsAfter = OpenDescriptors(pid);
  }
  EXPECT_LE(descriptorsAfter, descriptorsBefore);
  std::printf(
      "load: %d clients, %d catalogs, %d downloads in %.1f s (%.2f downloads/s); descriptors %zu before, %zu after; "
      "peak memory %ld kB\n",
      kClients, walks.load(), downloads.load(), seconds, downloads.load() / seconds, descriptorsBefore,
      descriptorsAfter, StatusKilobytes(pid, "VmHWM:"));
}

TEST_F(ManagerRoadTest, TerminatedDuringAnExportEndsCleanlyWithTheFileWhole) {
  StartManager(tools::sample_library::UniformLibrary(tools::sample_library::Edition::Personal,
                                                     tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 1, 300));
  ASSERT_EQ(test::WalkCatalog(port_, "pages").frames.back(), "*JxPCMD00002");
  auto client = test::TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("pdf00000pages"));
  // The list is written just before the pages are combined.
  const fs::path list = programFolder_ / "PDF" / "pages" / "pdflist.txt";
  for (int i = 0; i < 12000 && !fs::exists(list); ++i) std::this_thread::sleep_for(5ms);  // 60 s at most
  ASSERT_TRUE(fs::exists(list));
  manager_->Signal(SIGTERM);
  EXPECT_EQ(manager_->WaitForExit(60s), 0);
  // The export under way was finished, not cut off: what lies in place of
  // temp.pdf is whole, and nothing half-written is left beside it.
  ASSERT_TRUE(fs::exists(TempPdf("pages")));
  EXPECT_EQ(test::PageTexts(test::ReadWholeFile(TempPdf("pages"))).size(), 300u);
  for (const auto& entry : fs::directory_iterator(TempPdf("pages").parent_path())) {
    EXPECT_TRUE(entry.path().filename() == "temp.pdf" || entry.path().filename() == "pdflist.txt") << entry.path();
  }
  manager_.reset();
}

}  // namespace
}  // namespace velmor
