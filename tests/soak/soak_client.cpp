// A long run against a running server, to show that it stays flat: many
// short connections ("Auth", "Test", close) and many whole catalog fetches
// with binder downloads, while the server's descriptors (handles on Windows)
// and resident memory are read at fixed points. Loopback only, bounded in
// count; it ends by itself.
//
// Usage: velmor_soak --port P --pid PID [--connections N] [--fetches N]
//                    [--workers N] [--catalog NAME]
// On Windows --pid may be left out: the process is then the one that owns
// the desktop program's main window.
// The server must serve a library of at least one binder with pages. The
// exit status is 0 when every exchange answered as expected and the
// descriptors came back to where they were after the warm-up, 1 otherwise.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#else
#include "support/process_usage.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_road.h"
#include "support/test_client.h"

namespace {

using namespace std::chrono_literals;
using velmor::test::TestClient;

struct Options {
  std::uint16_t port = 0;
  long pid = 0;
  int connections = 20000;
  int fetches = 500;
  int workers = 4;
  std::string catalog = "soak";
};

// What the operating system says of the server process.
struct Usage {
  long descriptors = -1;  // open descriptors (POSIX) or handles (Windows)
  long residentKiB = -1;
};

#ifdef _WIN32
// The system's handle table, counted for one process. GetProcessHandleCount
// would be simpler, but wine answers it with 0 for another process; the
// table is what both Windows and wine fill in.
long HandleCount(long pid) {
  struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
  };
  using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  constexpr ULONG kSystemHandleInformation = 16;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch && buffer.size() < (256u << 20)) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return -1;
    break;
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->entries[i].ownerPid == static_cast<ULONG>(pid)) ++count;
  }
  return count;
}

Usage ReadUsage(long pid) {
  Usage usage;
  usage.descriptors = HandleCount(pid);
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return usage;
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    usage.residentKiB = static_cast<long>(memory.WorkingSetSize / 1024);
  }
  CloseHandle(process);
  return usage;
}
#else
Usage ReadUsage(long pid) {
  Usage usage;
  usage.descriptors = static_cast<long>(velmor::test::OpenDescriptors(static_cast<pid_t>(pid)));
  usage.residentKiB = velmor::test::StatusKilobytes(static_cast<pid_t>(pid), "VmRSS:");
  return usage;
}
#endif

void Report(const char* when, const Usage& usage) {
  std::printf("%-32s descriptors %5ld   resident %8ld KiB\n", when, usage.descriptors, usage.residentKiB);
  std::fflush(stdout);
}

// The server releases a closed connection when it sees the close; give it a
// moment to see the last ones before the descriptors are counted.
Usage SettledUsage(long pid, long expectedDescriptors) {
  Usage usage = ReadUsage(pid);
  for (int i = 0; i < 100 && usage.descriptors > expectedDescriptors; ++i) {
    std::this_thread::sleep_for(50ms);
    usage = ReadUsage(pid);
  }
  return usage;
}

// The server opens its port a moment after it starts.
bool WaitForServer(std::uint16_t port) {
  for (int i = 0; i < 600; ++i) {
    if (TestClient::Connect(port)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

#ifdef _WIN32
long DesktopProgramPid() {
  for (int i = 0; i < 600; ++i) {
    if (const HWND window = FindWindowW(L"#32770", L"Sorelポータブルマネージャ")) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      return static_cast<long>(pid);
    }
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}
#endif

// "Auth", "Test" and a close; true when both were answered.
bool ShortConnection(std::uint16_t port, int number) {
  const auto client = TestClient::Connect(port);
  if (!client) return false;
  if (!client->Send("Auth") || client->ReceiveReply().rfind("PASS", 0) != 0) return false;
  const std::string probe = "Test" + std::to_string(number);
  if (!client->Send(probe)) return false;
  return client->ReceiveReply().find(std::to_string(number)) != std::string::npos;
}

// One whole catalog fetch and the download of one of its binders.
bool CatalogAndDownload(std::uint16_t port, const std::string& catalog, int round) {
  const velmor::test::CatalogWalk walk = velmor::test::WalkCatalog(port, catalog);
  if (!walk.serverClosed || walk.frames.empty()) return false;
  const std::vector<int> ids = velmor::test::BinderIds(walk.frames, {});
  if (ids.empty()) return false;
  const int id = ids[static_cast<std::size_t>(round) % ids.size()];
  const auto download = velmor::test::DownloadBinder(port, id, catalog, round % 2 == 1);
  // A binder whose pages are all missing is refused with the length 0; any
  // other ends with its end word after the whole file.
  return download.has_value() && download->serverClosed &&
         (download->announce.find("SENDPDF0") != std::string::npos || !download->end.empty());
}

// Runs count jobs on the workers; job(i) for i in [begin, end). Returns the
// number of jobs that failed.
template <typename Job>
int RunJobs(int begin, int end, int workers, Job job) {
  std::atomic<int> next{begin};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = next++; i < end; i = next++) {
        if (!job(i, w)) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed.load();
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (name == "--pid") {
      options.pid = std::atol(value);
    } else if (name == "--connections") {
      options.connections = std::atoi(value);
    } else if (name == "--fetches") {
      options.fetches = std::atoi(value);
    } else if (name == "--workers") {
      options.workers = std::max(1, std::atoi(value));
    } else if (name == "--catalog") {
      options.catalog = value;
    } else {
      return std::nullopt;
    }
  }
#ifdef _WIN32
  if (options.pid == 0) options.pid = DesktopProgramPid();
#endif
  if (argc % 2 == 0 || options.port == 0 || options.pid <= 0) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = ParseOptions(argc, argv);
  if (!parsed) {
    std::fputs("usage: velmor_soak --port P --pid PID [--connections N] [--fetches N] [--workers N] [--catalog NAME]\n",
               stderr);
    return 2;
  }
  const Options& o = *parsed;
  velmor::test::StartSocketLayer();
  if (!WaitForServer(o.port)) {
    std::fprintf(stderr, "velmor_soak: nothing answers on port %u\n", static_cast<unsigned>(o.port));
    return 1;
  }
  int failures = 0;

  Report("start", ReadUsage(o.pid));
  // Warm-up: every code path once (catalog scan, export, transfer), so that
  // what the server allocates once is in place before the counting starts.
  for (int w = 0; w < o.workers; ++w) {
    if (!CatalogAndDownload(o.port, o.catalog + std::to_string(w), w)) ++failures;
  }
  for (int i = 0; i < 50; ++i) {
    if (!ShortConnection(o.port, i)) ++failures;
  }
  const Usage warm = SettledUsage(o.pid, 0);
  Report("after warm-up", warm);

  // Short connections, read at 1,000 and at the end.
  const int firstMark = std::min(1000, o.connections);
  failures += RunJobs(0, firstMark, o.workers, [&](int i, int) { return ShortConnection(o.port, i); });
  if (firstMark < o.connections) {
    Report(("after " + std::to_string(firstMark) + " connections").c_str(), SettledUsage(o.pid, warm.descriptors));
  }
  failures += RunJobs(firstMark, o.connections, o.workers, [&](int i, int) { return ShortConnection(o.port, i); });
  const Usage afterConnections = SettledUsage(o.pid, warm.descriptors);
  Report(("after " + std::to_string(o.connections) + " connections").c_str(), afterConnections);

  // Whole catalogs and downloads, each worker with a catalog name of its own.
  const auto fetch = [&](int i, int worker) {
    return CatalogAndDownload(o.port, o.catalog + std::to_string(worker), i);
  };
  const int fetchMark = std::min(100, o.fetches);
  failures += RunJobs(0, fetchMark, o.workers, fetch);
  if (fetchMark < o.fetches) {
    Report(("after " + std::to_string(fetchMark) + " fetches").c_str(), SettledUsage(o.pid, warm.descriptors));
  }
  failures += RunJobs(fetchMark, o.fetches, o.workers, fetch);
  const Usage end = SettledUsage(o.pid, warm.descriptors);
  Report(("after " + std::to_string(o.fetches) + " fetches").c_str(), end);

  std::printf("failed exchanges: %d\n", failures);
  const bool descriptorsBack = end.descriptors == warm.descriptors;
  if (!descriptorsBack) {
    std::printf("descriptors did not come back: %ld after the warm-up, %ld at the end\n", warm.descriptors,
                end.descriptors);
  }
  return failures == 0 && descriptorsBack ? 0 : 1;
}
