// velmor-manager run as a user runs it: copied into a folder of its own, with
// its profile in the working folder, talked to over loopback, and steered
// with signals.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/settings_store.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::FreePort;

// Gives each test a copy of the program with work and runtime folders of its own, so that neither
// profiles nor locks are shared between tests. Nothing is started in SetUp: a test writes its
// profile through settings_ first and then calls Start, because the program reads the port when it
// starts.
class ManagerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program runs from any folder it is copied to.
    fs::create_directories(programFolder_);
    fs::copy_file(VELMOR_MANAGER_PATH, programFolder_ / "velmor-manager");
    fs::create_directories(workFolder_);
    fs::create_directories(runtimeFolder_);
  }

  // emplace leaves a key that is already there alone, so a test that passes its own
  // XDG_RUNTIME_DIR keeps it, and the others get the fixture's folder.
  std::unique_ptr<ChildProcess> Start(std::map<std::string, std::string> environment = {}) {
    environment.emplace("XDG_RUNTIME_DIR", runtimeFolder_.string());
    return std::make_unique<ChildProcess>((programFolder_ / "velmor-manager").string(), std::vector<std::string>{},
                                          workFolder_.string(), environment);
  }

  test::IsolatedUser user_;
  // Members are initialized in the order of their declaration: temp_ has to come before the paths
  // built from it, and workFolder_ before settings_.
  test::TempFolder temp_;
  fs::path programFolder_ = temp_.Path() / "program";
  fs::path workFolder_ = temp_.Path() / "work";
  fs::path runtimeFolder_ = temp_.Path() / "runtime";
  app::SettingsStore settings_{platform::FromUtf8((workFolder_ / "Velmor.INI").string())};
};

TEST_F(ManagerProgramTest, ServesItsProfileOneCopyAtATimeAndFollowsSignals) {
  const std::uint16_t port = FreePort();
  settings_.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(port));
  settings_.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"合言葉");
  auto manager = Start();
  // Waiting for this line also keeps the connect below from running ahead of the child's listener.
  ASSERT_TRUE(manager->WaitForErrorLine("listening on 0.0.0.0:" + std::to_string(port))) << manager->Errors();

  auto client = test::TestClient::Connect(port);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("Auth"));
  // Ten bytes: four for "PASS" and two for each of the three characters of the password.
  EXPECT_EQ(client->ReceiveExactly(10), "PASS\x8D\x87\x8C\xBE\x97\x74");  // the password in code page 932
  // The tabs on both sides make this match the whole middle field of a row, not a part of a longer
  // text. The peer's address stands before it and the time after it.
  const auto connected = manager->WaitForOutputLine("\t接続\t");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->substr(0, 10), "127.0.0.1\t");
  // The closing "20" is the beginning of the year in the time field, so the row is matched without
  // knowing the exact time.
  EXPECT_TRUE(manager->WaitForOutputLine("127.0.0.1\t認証要求\t20"));

  // A second copy says so and ends; the first one goes on.
  auto second = Start();
  // Both copies get the same runtime folder from Start, which is where they meet; the first is
  // known to be up because it has reported its port.
  EXPECT_EQ(second->WaitForExit(), 1);
  EXPECT_NE(second->Errors().find("another copy is already running"), std::string::npos) << second->Errors();

  // SIGHUP: the settings are read again and the listener moves to the new port.
  const std::uint16_t newPort = FreePort();
  // The new port has to be in the profile before the signal goes out, since the signal is what
  // makes the program read it.
  settings_.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(newPort));
  manager->Signal(SIGHUP);
  ASSERT_TRUE(manager->WaitForErrorLine("listening on 0.0.0.0:" + std::to_string(newPort))) << manager->Errors();
  EXPECT_EQ(test::TestClient::Connect(port), nullptr);
  auto moved = test::TestClient::Connect(newPort);
  ASSERT_NE(moved, nullptr);
  ASSERT_TRUE(moved->Send("TestX"));
  // The reply is "ECHO:" and whatever followed "Test", here one character, so six bytes.
  EXPECT_EQ(moved->ReceiveExactly(6), "ECHO:X");
  // The session that was already connected stays.
  ASSERT_TRUE(client->Send("TestY"));
  EXPECT_EQ(client->ReceiveExactly(6), "ECHO:Y");

  manager->Signal(SIGTERM);
  EXPECT_EQ(manager->WaitForExit(), 0);
}

TEST_F(ManagerProgramTest, WithoutRuntimeFolderTheLockLivesInAPrivateFolder) {
  settings_.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(FreePort()));
  const fs::path tmp = temp_.Path() / "tmp";
  fs::create_directories(tmp);
  // The entry for XDG_RUNTIME_DIR keeps Start from putting the fixture's folder there, and TMPDIR
  // keeps the fallback folder inside the test's own.
  const std::map<std::string, std::string> noRuntime{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.string()}};
  auto manager = Start(noRuntime);
  ASSERT_TRUE(manager->WaitForErrorLine("listening on")) << manager->Errors();
  // The user's id is part of the name, so users who share a temporary folder get different ones:
  // id 1000 gives velmor-manager-1000.
  const fs::path folder = tmp / ("velmor-manager-" + std::to_string(::getuid()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder would fail the S_ISDIR check
  // below, where stat would let it pass.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = Start(noRuntime);
  EXPECT_EQ(second->WaitForExit(), 1);
  EXPECT_NE(second->Errors().find("another copy is already running"), std::string::npos) << second->Errors();
  manager->Signal(SIGTERM);
  EXPECT_EQ(manager->WaitForExit(), 0);

  // A folder of that name that others may enter was not made by this
  // program: it is not used.
  fs::permissions(folder, fs::perms::all);
  auto refused = Start(noRuntime);
  // A second copy also exits with 1, so only the error text tells the two refusals apart. The
  // first copy has ended by now and cannot be the cause.
  EXPECT_EQ(refused->WaitForExit(), 1);
  EXPECT_NE(refused->Errors().find("cannot use the lock file"), std::string::npos) << refused->Errors();
}

TEST_F(ManagerProgramTest, PortInUseIsReportedAndTheProgramKeepsRunning) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(holder, 1);
  // The port is known only after bind; getsockname fills it in, in network byte order, hence the
  // ntohs below.
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  settings_.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(ntohs(address.sin_port)));
  auto manager = Start();
  EXPECT_TRUE(manager->WaitForErrorLine("cannot listen on port")) << manager->Errors();
  ::close(holder);
  // An exit code of 0 after the signal shows that the failed listen did not end the program, and
  // that SIGINT ends it as cleanly as SIGTERM does.
  manager->Signal(SIGINT);
  EXPECT_EQ(manager->WaitForExit(), 0);
}

}  // namespace
}  // namespace velmor
