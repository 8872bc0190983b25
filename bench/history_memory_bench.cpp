// What one connection-history row costs in the desktop program's working
// set. The window keeps every row for the life of the program, so a long run
// grows by this much per connection; growth well beyond it is a leak.
//
// Three figures, in one process (the working set of this process, as
// GetProcessMemoryInfo gives it; wine answers it):
//   1. rows into an app::ConnectionHistory alone, no window: the portable part;
//   2. rows through the real main window's history, as a connection adds
//      them (AddConnectionEntry on the window's thread: the held row and the
//      list view's row);
//   3. real loopback connections, opened and closed, into the same window:
//      the whole cost of a short connection.
// Each figure is read after the rows are in and the window's queue has run
// empty. The plain history stays alive through the rest, so that the window
// cannot reuse what it freed.
//
//   velmor_bench_history_memory [ROWS]   (default 20000; connections: ROWS/4)
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/connection_history.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "server/server.h"
#include "server/win32/win32_server_loop.h"
#include "support/temp_folder.h"
#include "ui/win32/gui_test_support.h"
#include "ui/win32/wendel_dlg.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

constexpr UINT kAddRows = WM_APP + 1;
const char16_t kPeer[] = u"127.0.0.1";  // what a loopback client's row shows

long long WorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long long>(counters.WorkingSetSize);
}

// Owns the main window as the bench's hand on its thread: rows are added
// there (kAddRows) as the server adds them, and WM_ENTERIDLE says that the
// window's queue has run empty.
struct Owner {
  app::ConnectionHistory* history = nullptr;
  std::atomic<bool> idle{false};

  static LRESULT CALLBACK Proc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Owner*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (self != nullptr && message == kAddRows) {
      for (WPARAM i = 0; i < wParam; ++i) self->history->AddConnectionEntry(kPeer);
      return 0;
    }
    if (self != nullptr && message == WM_ENTERIDLE) self->idle = true;
    return DefWindowProcW(handle, message, wParam, lParam);
  }
};

struct Step {
  const char* what;
  int rows;
  long long bytes;
};

void Print(const char* figure, long long base, const std::vector<Step>& steps) {
  std::printf("%s\n  start                %9lld KiB\n", figure, base / 1024);
  long long before = base;
  for (const Step& step : steps) {
    std::printf("  %-20s %9lld KiB  %+8lld KiB  %6lld bytes per row\n", step.what, step.bytes / 1024,
                (step.bytes - before) / 1024, (step.bytes - before) / step.rows);
    before = step.bytes;
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int first = total / 20;
  WSADATA wsa;
  WSAStartup(MAKEWORD(1, 1), &wsa);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // 1. The portable history alone.
  app::ConnectionHistory plain;
  const long long plainBase = WorkingSetBytes();
  std::vector<Step> plainSteps;
  for (const int rows : {first, total - first}) {
    for (int i = 0; i < rows; ++i) plain.AddConnectionEntry(kPeer);
    plainSteps.push_back({rows == first ? "+ first rows" : "+ the rest", rows, WorkingSetBytes()});
  }

  std::printf("working set of this process (GetProcessMemoryInfo), %d rows\n", total);
  Print("ConnectionHistory alone", plainBase, plainSteps);

  // 2. The real main window, from its template, on a thread of its own.
  test::TempFolder folder;
  const app::SettingsStore store(folder.Text(u"Velmor.INI"));
  const std::uint16_t port = ui::gui_test::FreePort();
  platform::WriteProfileEntry(store.ProfilePath(), u"Network", u"PortNO", platform::ToU16(port));
  ui::gui_test::RecordingPrompts prompts;
  ui::SettingsDialogEnvironment environment;
  environment.autoStart = {[] { return false; }, [](const std::u16string&) {}, [] {}};
  environment.lookUpHostAddress = [] { return std::u16string(u"192.0.2.7"); };
  environment.appDataFolder = [] { return std::optional<std::u16string>(); };
  server::ServerServices services;
  services.scanCatalog = [](catalog::CatalogSession&, const std::u16string&) { return catalog::ScanOutcome::Finished; };
  services.exportBinder = [](const exporting::ExportRequest&, std::int32_t) { return std::u16string(); };

  Owner owner;
  std::atomic<HWND> ownerWindow{nullptr};
  ui::gui_test::GuiThread thread([&] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Owner::Proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VelmorHistoryBenchOwner";
    RegisterClassW(&windowClass);
    const HWND handle = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
    app::ConnectionHistory history;
    server::Win32ServerLoop loop(
        [&history](const std::u16string& peer, const std::u16string& text) { history.AddHistoryEntry(peer, text); });
    server::Server server(loop, history, services);
    ui::CWendelDlg window(GetModuleHandleW(nullptr), store, server, loop, history, prompts, environment);
    owner.history = &history;
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
    ownerWindow = handle;
    const INT_PTR result = window.DoModal(handle);
    DestroyWindow(handle);
    return result;
  });
  const auto drained = [&] {
    owner.idle = false;
    PostThreadMessageW(thread.Id(), WM_NULL, 0, 0);
    return ui::gui_test::WaitUntil([&] { return owner.idle.load(); }, 60s);
  };
  if (!ui::gui_test::WaitUntil([&] { return ownerWindow.load() != nullptr && owner.idle.load(); }) ||
      !ui::gui_test::WaitUntil([&] { return ui::gui_test::Listening(port); })) {
    std::fprintf(stderr, "the main window does not run\n");
    return 1;
  }
  const HWND window = ui::gui_test::WaitForThreadWindow(thread.Id(), L"#32770", nullptr);
  const HWND list = GetDlgItem(window, 1031);
  const auto listRows = [&] { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); };
  drained();
  const long long windowBase = WorkingSetBytes();
  std::vector<Step> windowSteps;
  for (const int rows : {first, total - first}) {
    SendMessageW(ownerWindow, kAddRows, static_cast<WPARAM>(rows), 0);
    if (!drained()) std::fprintf(stderr, "the window's queue does not run empty\n");
    windowSteps.push_back({rows == first ? "+ first rows" : "+ the rest", rows, WorkingSetBytes()});
  }
  Print("main window: history and list view", windowBase, windowSteps);

  // 3. Short connections, a batch open at a time, each waited for until its
  // row is in the list.
  const int connections = total / 4;
  std::vector<Step> connectionSteps;
  for (const int count : {connections / 5, connections - connections / 5}) {
    for (int done = 0; done < count;) {
      const int batch = std::min(100, count - done);
      const int expected = listRows() + batch;
      std::vector<SOCKET> open;
      for (int i = 0; i < batch; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          std::fprintf(stderr, "connect failed: %d\n", WSAGetLastError());
          return 1;
        }
        open.push_back(s);
      }
      if (!ui::gui_test::WaitUntil([&] { return listRows() >= expected; }, 60s)) {
        std::fprintf(stderr, "the connections' rows do not come\n");
        return 1;
      }
      for (const SOCKET s : open) closesocket(s);
      done += batch;
      if (done % 1000 == 0) std::fprintf(stderr, "%d connections\n", done);
    }
    drained();
    connectionSteps.push_back(
        {count == connections / 5 ? "+ first connections" : "+ the rest", count, WorkingSetBytes()});
  }
  // The window hears of the last closes a moment after they are made; the
  // last figure is read once their sessions are surely gone.
  std::this_thread::sleep_for(2s);
  drained();
  const long long afterCloses = WorkingSetBytes();

  Print("main window: short loopback connections", windowSteps.back().bytes, connectionSteps);
  std::printf("  after the closes     %9lld KiB\n", afterCloses / 1024);
  std::printf("rows held: %zu alone, %d in the list\n", plain.Rows().size(), listRows());
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  thread.WaitForResult(60s);
  return 0;
}
