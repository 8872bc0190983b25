// The spacing of one session's paced replies on the Windows loop, as a
// client on loopback sees it: the replies that a catalog sends during its
// scan, one binder each, every one due 10 ms after the one before. Runs
// under wine, once on the best clock (the high-resolution waitable timer
// where the system has one) and once on the fallback (a plain waitable timer
// at 1 ms resolution), in turns within each round.
//
//   velmor_bench_pacing [--external-client] [REPLIES [ROUNDS]]   (defaults: 1000, 3)
//
// For each clock: the median, the 99th percentile and the largest spacing
// between consecutive replies, in milliseconds, over all rounds; and how
// late after the due time the loop handled the clock's message.
//
// With --external-client the catalog is fetched by a client outside the
// program, as a real client fetches it from another machine (under wine a
// client thread of this program is itself woken through the wine server,
// and its late reads would count as the loop's): for each round and clock
// the program writes "listening PORT CLOCK" and waits for a line on its
// standard input before going on. bench/pacing/run.sh is that client.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/velmor_protocol.h"
#include "server/loop_host.h"
#include "server/stepped_scan.h"
#include "server/win32/pacing_clock.h"
#include "server/win32/win32_server_loop.h"

namespace {

using namespace velmor;
using Clock = std::chrono::steady_clock;
using server::test::LoopHost;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "benchmark: %s\n", what);
  std::exit(1);
}

SOCKET ConnectTo(std::uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot connect");
  }
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return s;
}

// The arrival time of each frame of a catalog of `replies` binders, up to and
// with the frame that follows them (*JxPCMD00001). The bytes are checked
// against what was asked for.
std::vector<Clock::time_point> FetchCatalog(std::uint16_t port, int replies) {
  std::string expected;
  for (int i = 0; i < replies; ++i) expected += "*JxPCMD00401B" + std::to_string(i);
  expected += "*JxPCMD00001";
  const SOCKET s = ConnectTo(port);
  if (send(s, "getbench", 8, 0) != 8) Fail("cannot send the request");
  const std::string_view prefix = protocol::kFramePrefix.ascii;
  std::vector<Clock::time_point> arrivals;
  std::string received;
  std::size_t searchFrom = 0;
  char buffer[4096];
  while (received.size() < expected.size()) {
    const int n = recv(s, buffer, static_cast<int>(sizeof buffer), 0);
    const Clock::time_point at = Clock::now();
    if (n <= 0) Fail("the server closed the connection");
    received.append(buffer, static_cast<std::size_t>(n));
    // Each frame whose prefix is complete now arrived now.
    for (;;) {
      const std::size_t frame = received.find(prefix, searchFrom);
      if (frame == std::string::npos) break;
      arrivals.push_back(at);
      searchFrom = frame + prefix.size();
    }
    if (received.size() >= prefix.size()) searchFrom = std::max(searchFrom, received.size() - prefix.size() + 1);
  }
  closesocket(s);
  if (received != expected) Fail("the replies differ from the catalog asked for");
  return arrivals;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

struct Path {
  const char* name;
  LoopHost::Pacing pacing;
  std::vector<double> spacings;  // ms
  std::vector<double> lateness;  // ms: the loop's handling of the clock's message after the due time
  server::PacingClock::Kind kind = server::PacingClock::Kind::WindowTimer;
};

}  // namespace

int main(int argc, char** argv) {
  const bool externalClient = argc > 1 && std::string_view(argv[1]) == "--external-client";
  if (externalClient) {
    --argc;
    ++argv;
  }
  const int replies = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Path paths[] = {
      {"best", LoopHost::Pacing::Best, {}, {}},
      {"fallback", LoopHost::Pacing::Fallback, {}, {}},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Path& path : paths) {
      server::ServerServices services;
      services.scanCatalog = [replies](catalog::CatalogSession& session, const std::u16string&) {
        return server::test::BinderPerStep(session, replies);
      };
      LoopHost host(services, path.pacing);
      std::vector<server::SteadyClock::duration> lateness;
      host.RunWithLoop([&](server::Win32ServerLoop& loop) {
        path.kind = loop.PacingClockKind();
        loop.RecordPacingLateness(&lateness);
      });
      const std::optional<std::uint16_t> port = host.Port();
      if (!port) Fail("the server does not listen");
      std::vector<Clock::time_point> arrivals;
      if (externalClient) {
        std::printf("listening %u %s\n", static_cast<unsigned>(*port), path.name);
        std::fflush(stdout);
        char line[64];
        if (std::fgets(line, sizeof line, stdin) == nullptr) Fail("the external client went away");
      } else {
        arrivals = FetchCatalog(*port, replies);
      }
      host.RunWithLoop([&](server::Win32ServerLoop& loop) { loop.RecordPacingLateness(nullptr); });
      for (const auto late : lateness) {
        path.lateness.push_back(std::chrono::duration<double, std::milli>(late).count());
      }
      // From the first binder's frame to the frame after the last one.
      for (std::size_t i = 1; i < arrivals.size(); ++i) {
        path.spacings.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
      }
    }
    std::fprintf(stderr, "round %d done\n", round + 1);
  }
  if (externalClient) {
    std::printf("%d rounds of %d paced replies of one session\n", rounds, replies);
  } else {
    std::printf("%d rounds of %d paced replies of one session, spacing as the client sees it\n", rounds, replies);
  }
  for (const Path& path : paths) {
    const char* kind = path.kind == server::PacingClock::Kind::HighResolution ? "high-resolution waitable timer"
                       : path.kind == server::PacingClock::Kind::Fallback     ? "plain waitable timer, 1 ms resolution"
                                                                              : "window timer";
    if (externalClient) {
      std::printf("%-8s (%s)\n", path.name, kind);
    } else {
      // The server never lets a reply leave sooner than 10 ms after the one
      // before: a shorter spacing is the client's own delay in reading the
      // earlier one, and it shows as a longer spacing just before.
      const auto under = std::count_if(path.spacings.begin(), path.spacings.end(), [](double ms) { return ms < 9.9; });
      const auto over = std::count_if(path.spacings.begin(), path.spacings.end(), [](double ms) { return ms > 11.0; });
      std::printf(
          "%-8s (%s): median %.3f ms, p99 %.3f ms, max %.3f ms, %zu spacings (%td over 11 ms, %td under 9.9 ms)\n",
          path.name, kind, Percentile(path.spacings, 0.5), Percentile(path.spacings, 0.99),
          Percentile(path.spacings, 1.0), path.spacings.size(), over, under);
    }
    // What the clock itself adds: from the due time to the loop's handling of its message.
    std::printf("%-8s clock's message handled after the due time: median %.3f ms, p99 %.3f ms, max %.3f ms\n", "",
                Percentile(path.lateness, 0.5), Percentile(path.lateness, 0.99), Percentile(path.lateness, 1.0));
  }
  return 0;
}
