// How running servers serve several clients at once, measured from the
// outside over loopback against one or more velmor-manager processes that
// serve the same library, in turns within each round (so that a busy machine
// weighs on all of them alike):
//
// - one client fetching the whole catalog alone ("get" and every NEXTCMD),
//   and the server's CPU time meanwhile;
// - K clients fetching it at once, against the time of one alone;
// - the time a "Test" of another client takes while a catalog goes out.
//
//   velmor_bench_serving ROUNDS K NAME=PORT:PID [NAME=PORT:PID ...]
//
// bench/serving/run.sh sets up the library and the servers.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_road.h"
#include "support/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  std::string name;
  std::uint16_t port = 0;
  int pid = 0;
  std::vector<double> alone, together, cpu, testMedian, testWorst;
  std::size_t frames = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system time of the process so far, in seconds.
double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

bool Complete(const velmor::test::CatalogWalk& walk) {
  return !walk.frames.empty() && walk.frames.back() == "*JxPCMD00002" && walk.serverClosed;
}

void Round(Target& target, int clients, int round) {
  const std::string name = "bench" + std::to_string(round);
  // One alone, and the server's CPU meanwhile.
  const double cpuBefore = CpuSeconds(target.pid);
  auto start = Clock::now();
  const velmor::test::CatalogWalk walk = velmor::test::WalkCatalog(target.port, name);
  target.alone.push_back(Seconds(Clock::now() - start));
  target.cpu.push_back(CpuSeconds(target.pid) - cpuBefore);
  if (!Complete(walk)) std::fprintf(stderr, "%s: incomplete catalog\n", target.name.c_str());
  target.frames = walk.frames.size();

  // K at once.
  std::atomic<int> failures{0};
  start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      if (!Complete(velmor::test::WalkCatalog(target.port, name + "k" + std::to_string(c)))) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  target.together.push_back(Seconds(Clock::now() - start));
  if (failures > 0) std::fprintf(stderr, "%s: %d incomplete catalogs\n", target.name.c_str(), failures.load());

  // "Test" from another client while a catalog goes out.
  auto fetching = velmor::test::TestClient::Connect(target.port);
  auto asking = velmor::test::TestClient::Connect(target.port);
  if (!fetching || !asking) return;
  fetching->Send("get" + name + "t");
  fetching->ReceiveReply();  // the scan is under way
  std::vector<double> waits;
  for (int i = 0; i < 10; ++i) {
    start = Clock::now();
    asking->Send("Test" + std::to_string(i));
    asking->ReceiveReply(std::chrono::seconds(60));
    waits.push_back(Seconds(Clock::now() - start) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  target.testMedian.push_back(Median(waits));
  target.testWorst.push_back(*std::max_element(waits.begin(), waits.end()));
  fetching->Close();
  asking->Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS K NAME=PORT:PID [NAME=PORT:PID ...]\n", argv[0]);
    return 2;
  }
  const int rounds = std::stoi(argv[1]);
  const int clients = std::stoi(argv[2]);
  std::vector<Target> targets;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    Target target;
    target.name = arg.substr(0, arg.find('='));
    const std::string rest = arg.substr(arg.find('=') + 1);
    target.port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find(':'))));
    target.pid = std::stoi(rest.substr(rest.find(':') + 1));
    targets.push_back(target);
  }
  for (int round = 0; round < rounds; ++round) {
    for (Target& target : targets) Round(target, clients, round);
    std::fprintf(stderr, "round %d done\n", round + 1);
  }
  std::printf("%d rounds, medians; K = %d clients at once\n", rounds, clients);
  for (const Target& target : targets) {
    const double alone = Median(target.alone), together = Median(target.together);
    std::printf(
        "%-6s catalog of %zu NEXTCMD frames: one alone %.2f s, %d at once %.2f s (%.2fx); "
        "Test during a fetch %.1f ms (worst of a round %.1f ms); server CPU during the lone fetch %.3f s\n",
        target.name.c_str(), target.frames, alone, clients, together, together / alone, Median(target.testMedian),
        Median(target.testWorst), Median(target.cpu));
  }
  return 0;
}
