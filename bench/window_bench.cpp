// How long the desktop program's main window keeps a caller waiting while a
// client fetches the whole catalog: a thread sends the window an empty
// message over and over (as the shell does before it marks a window as not
// responding) and keeps the longest wait. Runs under wine, for one or more
// builds of VelmorManager.exe in turns within each round, on the library of
// `velmor-sample-library --edition ent --binders 20`.
//
//   velmor_bench_window ROUNDS NAME=C:\path\to\VelmorManager.exe [...]
//
// pdftool.dll must lie beside each VelmorManager.exe.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_store.h"
#include "e2e/client_road.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "ui/win32/gui_test_support.h"
#include "ui/win32/program_process.h"

namespace {

namespace fs = std::filesystem;
using namespace velmor;
using Clock = std::chrono::steady_clock;

// One build under test. It runs from its own copy in its own folder and on its own port, so builds
// share nothing but the registered library.
struct Target {
  std::string name;
  fs::path exe;
  fs::path programFolder;
  fs::path workingFolder;
  std::uint16_t port = 0;
  // In milliseconds, one value per round.
  std::vector<double> longest;
  // In seconds, one value for each round in which the program came up.
  std::vector<double> fetch;
};

// Starts the program afresh, fetches the catalog once while a second thread probes the window,
// then ends the program. Returns the longest probe in milliseconds and appends the fetch time to
// the target itself; gives -1, with no fetch time, when the program does not come to listen.
double LongestWaitDuringFetch(Target& target, int round) {
  ui::gui_test::ProgramProcess program((target.programFolder / "VelmorManager.exe").u16string(),
                                       target.workingFolder.u16string());
  if (!program.Started() || !ui::gui_test::WaitUntil([&] { return ui::gui_test::Listening(target.port); })) {
    std::fprintf(stderr, "%s: the program does not listen\n", target.name.c_str());
    return -1;
  }
  const HWND window = program.MainWindow();
  std::atomic<bool> stop{false};
  std::atomic<long long> longest{0};
  std::thread watch([&] {
    while (!stop) {
      const auto start = Clock::now();
      DWORD_PTR result = 0;
      // WM_NULL asks for no work, but the call returns only once the window's thread gets round to
      // its messages, so the round trip is the time that thread was away. The timeout caps one
      // probe at about 60 seconds.
      SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
      const long long waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      // Load and store need not be one atomic step, since only this thread writes the value.
      longest = std::max(longest.load(), waited);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  const test::CatalogWalk walk = test::WalkCatalog(target.port, "bench" + std::to_string(round));
  target.fetch.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  // The probe under way still finishes and counts; the join must come before the result is read
  // and before the captured locals go away.
  stop = true;
  watch.join();
  if (walk.frames.empty() || walk.frames.back() != "*JxPCMD00002") {
    std::fprintf(stderr, "%s: incomplete catalog\n", target.name.c_str());
  }
  // Posted rather than sent, so this thread does not wait for the handler and goes straight on to
  // wait for the exit.
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  program.WaitForExit(60000);
  // Microseconds to milliseconds: 12345 becomes 12.345.
  return static_cast<double>(longest.load()) / 1000.0;
}

// Sorts its own copy, so the caller's values keep their round order. An even count takes the upper
// middle value: of 4 values, index 2, the third smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS NAME=PATH\\VelmorManager.exe [...]\n", argv[0]);
    return 2;
  }
  WSADATA wsa;
  // Winsock must be started before this process makes any socket call, and the catalog client
  // connects from here.
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const int rounds = std::stoi(argv[1]);
  wchar_t tempPath[MAX_PATH];
  GetTempPathW(MAX_PATH, tempPath);
  // The process id keeps the folders of simultaneous runs apart.
  const fs::path work = fs::path(tempPath) / ("velmor-window-bench-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(work);

  const tools::sample_library::WrittenLibrary library = tools::sample_library::WriteLibrary(
      tools::sample_library::StandardLibrary(tools::sample_library::Edition::Ent,
                                             tools::sample_library::IniEncoding::Cp932, 20),
      (work / "library").u16string());
  ui::gui_test::RunCommand(
      tools::sample_library::RegistrationCommand(tools::sample_library::Edition::Ent, library.installFolder));

  std::vector<Target> targets;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    Target target;
    // Splits at the first '=', so the path may hold others. The name also becomes a folder, so
    // names must differ: copy_file throws when its destination exists.
    target.name = arg.substr(0, arg.find('='));
    target.exe = fs::path(arg.substr(arg.find('=') + 1));
    target.programFolder = work / target.name / "program";
    target.workingFolder = work / target.name;
    fs::create_directories(target.programFolder);
    fs::copy_file(target.exe, target.programFolder / "VelmorManager.exe");
    fs::copy_file(target.exe.parent_path() / "pdftool.dll", target.programFolder / "pdftool.dll");
    target.port = ui::gui_test::FreePort();
    // The settings go into the folder the program is started in, and must be there before the
    // first round, which waits for this port.
    const app::SettingsStore settings((target.workingFolder / "Velmor.INI").u16string());
    settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(target.port));
    targets.push_back(target);
  }
  for (int round = 0; round < rounds; ++round) {
    for (Target& target : targets) target.longest.push_back(LongestWaitDuringFetch(target, round));
    std::fprintf(stderr, "round %d done\n", round + 1);
  }
  std::printf("%d rounds, medians\n", rounds);
  for (const Target& target : targets) {
    std::printf("%-6s longest wait of the main window during a catalog fetch %.1f ms (fetch %.1f s)\n",
                target.name.c_str(), Median(target.longest), Median(target.fetch));
  }
  ui::gui_test::RunCommand(u"reg delete \"HKLM\\" +
                           tools::sample_library::RegistrationKey(tools::sample_library::Edition::Ent) + u"\" /f");
  std::error_code ignored;
  // The error_code overload does not throw on a file that cannot be removed, so the run still ends
  // with 0.
  fs::remove_all(work, ignored);
  return 0;
}
