// Throughput of a binder transfer: a client that sends each NEXT as soon as
// the previous reply is in, against our server loop and, in the same run,
// against a minimal loopback server that answers the same pattern (a short
// word, then 4096 bytes of the file, per two requests). Also shows that the
// process's memory does not grow with the size of the file.
//
//   velmor_bench_transfer [MEGABYTES] [ROUNDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/connection_history.h"
#include "platform/text.h"
#include "raw_client.h"
#include "server/posix/asio_server_loop.h"
#include "server/server.h"
#include "support/loopback_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compares two servers by the speed at which the same client fetches the same file from them, and
// watches the resident memory of the process meanwhile. main writes two files of random bytes,
// starts MinimalServer and OurServer on threads of their own and calls Download against each in
// turn. Client and servers share one process, so the memory figures cover them all. The files have
// to exist before the transfers start and stay until the last one is over.
long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks after the name and stops at the unit: "VmRSS:   10240 kB" gives 10240.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

using velmor::bench::ConnectTo;
using velmor::bench::SendAll;

// Reads a status word: it comes in one piece on loopback.
std::string ReadWord(int s) { return velmor::bench::ReceiveOnce(s, 64); }

// A chunk may arrive in several pieces, so it is read until the announced size is complete.
void ReadExactly(int s, char* buffer, std::size_t size) { velmor::bench::ReceiveExactly(s, buffer, size); }

// The client's whole road for one file; returns the bytes received.
long long Download(std::uint16_t port) {
  const int s = ConnectTo(port);
  SendAll(s, "pdf00001bench");
  const std::string announce = ReadWord(s);
  // The number follows the 7 characters of "SENDPDF": "SENDPDF10000" gives 10000.
  const long long length = std::stoll(announce.substr(7));
  long long received = 0;
  char chunk[4096];
  for (;;) {
    // Each request waits for the reply before it, so a status word and chunk bytes never wait
    // together. ReadWord takes whatever has arrived and would otherwise swallow the start of a
    // chunk.
    SendAll(s, "NEXT");
    const std::string word = ReadWord(s);
    if (word == "ENDPDF") break;
    const std::size_t size = std::stoul(word.substr(8));
    SendAll(s, "NEXT");
    ReadExactly(s, chunk, size);
    received += static_cast<long long>(size);
  }
  ::close(s);
  // The rates are worked out from the file's size, so they hold only if that many bytes came in.
  if (received != length) {
    std::fprintf(stderr, "received %lld of %lld bytes\n", received, length);
    std::exit(1);
  }
  return received;
}

// The reference: the least a server answering this pattern has to do.
class MinimalServer {
 public:
  explicit MinimalServer(std::string path) : path_(std::move(path)) {
    // Started in the body, when path_ and listener_, which Serve uses, are already constructed.
    thread_ = std::thread([this] { Serve(); });
  }
  ~MinimalServer() {
    // Serve returns only on a negative Accept, so the listener is shut down before the join, which
    // would otherwise wait for good.
    listener_.Shutdown();
    thread_.join();
  }
  std::uint16_t Port() const { return listener_.Port(); }

 private:
  void Serve() {
    for (;;) {
      const int s = listener_.Accept();
      if (s < 0) return;
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int fd = ::open(path_.c_str(), O_RDONLY);
      char command[1024];
      char chunk[4096];
      // Size of a chunk announced but not yet sent; 0 means the next request gets an announcement.
      // A file of 10,000 bytes goes out as 4096, 4096 and 1808, then ENDPDF.
      ssize_t pending = 0;
      for (;;) {
        const ssize_t n = ::recv(s, command, sizeof command, 0);
        if (n <= 0) break;
        if (std::string_view(command, 3) == "pdf") {
          // Seeking to the end yields the size but leaves the offset there, so it is put back to 0
          // before the first read.
          SendAll(s, "SENDPDF" + std::to_string(::lseek(fd, 0, SEEK_END)));
          ::lseek(fd, 0, SEEK_SET);
        } else if (pending > 0) {
          SendAll(s, std::string_view(chunk, static_cast<std::size_t>(pending)));
          pending = 0;
        } else {
          pending = ::read(fd, chunk, sizeof chunk);
          if (pending <= 0) {
            SendAll(s, "ENDPDF");
            break;
          }
          SendAll(s, "SENDDATA" + std::to_string(pending));
        }
      }
      ::close(fd);
      ::close(s);
    }
  }

  std::string path_;
  velmor::test::LoopbackListener listener_{16};
  std::thread thread_;
};

struct OurServer {
  explicit OurServer(const std::string& path) {
    velmor::server::ServerServices services;
    // Download never asks for a catalog, so the scan finishes at once without touching the
    // session.
    services.scanCatalog = [](velmor::catalog::CatalogSession&, const std::u16string&) {
      return velmor::catalog::ScanOutcome::Finished;
    };
    const std::u16string file = velmor::platform::FromUtf8(path);
    // Every request gets the same ready file, which keeps export work out of the timing.
    services.exportBinder = [file](const velmor::exporting::ExportRequest&, std::int32_t) { return file; };
    loop = std::make_unique<velmor::server::AsioServerLoop>(io, nullptr);
    server = std::make_unique<velmor::server::Server>(*loop, history, services);
    loop->Serve(*server);
    server->StartListener();
    // Read before the thread starts, while no handler can be using the loop.
    port = *loop->ListeningPort();
    thread = std::thread([this] { io.run(); });
  }
  ~OurServer() {
    // Handlers run on the io thread, so the objects they use are destroyed there too, the server
    // first because it was built on a reference to the loop.
    asio::post(io, [this] {
      server.reset();
      loop.reset();
    });
    // The guard kept run() from returning while idle. Once it is released, run() ends when no work
    // is left, and the join can finish.
    work.reset();
    thread.join();
  }
  asio::io_context io{1};  // one thread runs it, as in the program
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  velmor::app::ConnectionHistory history;
  std::unique_ptr<velmor::server::AsioServerLoop> loop;
  std::unique_ptr<velmor::server::Server> server;
  std::uint16_t port = 0;
  std::thread thread;
};

std::string MakeFile(long long bytes) {
  // A writable array, since mkstemp puts the chosen name in place of the X characters.
  char path[] = "/tmp/velmor-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  // The fixed seed gives the same bytes on each run, and makes the small file equal to the first
  // tenth of the big one.
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(8192);
  for (long long written = 0; written < bytes;) {
    for (auto& word : block) word = random();
    // A block is 8192 * 8 = 65,536 bytes and the last write takes what remains: 50 MB is 762 full
    // blocks and 61,568 bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(bytes - written, block.size() * 8));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::exit(1);
    written += static_cast<long long>(n);
  }
  ::close(fd);
  return path;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::stoll(argv[1]) : 50;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const long long size = megabytes * 1000 * 1000;
  const std::string big = MakeFile(size);
  const std::string small = MakeFile(size / 10);

  MinimalServer reference(big);
  OurServer ours(big);
  std::vector<double> referenceRates, ourRates;
  const double sentMegabytes = static_cast<double>(size) / 1e6;
  // Both servers are already up, so their start does not count as growth.
  const long rssBefore = StatusKilobytes("VmRSS:");
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    Download(reference.Port());
    referenceRates.push_back(sentMegabytes / Seconds(Clock::now() - start));
    start = Clock::now();
    Download(ours.port);
    ourRates.push_back(sentMegabytes / Seconds(Clock::now() - start));
  }
  const long rssAfterBig = StatusKilobytes("VmRSS:");

  // The same road for a file a tenth the size: the memory must not depend on it.
  OurServer smallServer(small);
  const long rssBeforeSmall = StatusKilobytes("VmRSS:");
  Download(smallServer.port);
  const long rssAfterSmall = StatusKilobytes("VmRSS:");

  // Sorted upwards, the best rate is last and the median in the middle: index 2 of 5 rounds, the
  // upper of the two middle ones for an even number.
  std::sort(referenceRates.begin(), referenceRates.end());
  std::sort(ourRates.begin(), ourRates.end());
  const double referenceMedian = referenceRates[referenceRates.size() / 2];
  const double ourMedian = ourRates[ourRates.size() / 2];
  // Each chunk takes two NEXT requests and one more fetches ENDPDF. Adding 4095 rounds up:
  // 50,000,000 bytes are 12,208 chunks, so 24,417 requests.
  std::printf("file: %lld MB, %d rounds, each transfer %lld NEXT requests\n", megabytes, rounds,
              2 * ((size + 4095) / 4096) + 1);
  std::printf("minimal server : median %.1f MB/s (best %.1f)\n", referenceMedian, referenceRates.back());
  std::printf("velmor server  : median %.1f MB/s (best %.1f)\n", ourMedian, ourRates.back());
  std::printf("ratio (median) : %.2f\n", ourMedian / referenceMedian);
  std::printf("resident memory: %ld kB before, %ld kB after %d transfers of %lld MB (growth %ld kB)\n", rssBefore,
              rssAfterBig, 2 * rounds, megabytes, rssAfterBig - rssBefore);
  std::printf("                 growth over one transfer of %lld MB: %ld kB\n", megabytes / 10,
              rssAfterSmall - rssBeforeSmall);
  ::unlink(big.c_str());
  ::unlink(small.c_str());
  return 0;
}
