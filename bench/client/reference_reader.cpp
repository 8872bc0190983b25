// The reference that velmor-client is timed against (bench/client/run.sh): a
// plain client of the protocol that sends each command as soon as the answer
// to the one before is in, and takes each answer as one receive, as it comes
// on loopback. It checks little and does nothing else.
//
//   velmor_bench_client_reference catalog PORT NAME
//       prints "frames N" (the frames answered to NEXTCMD)
//   velmor_bench_client_reference download PORT ID NAME OUTPUT
//       writes the binder's PDF to OUTPUT, which it creates when the length
//       has come, and prints "bytes N"
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "raw_client.h"

namespace {

using velmor::bench::ConnectTo;
using velmor::bench::Fail;
using velmor::bench::ReceiveExactly;
using velmor::bench::SendAll;

// One answer: what one receive gives.
std::string ReceiveAnswer(int s) { return velmor::bench::ReceiveOnce(s); }

void ReceiveClose(int s) {
  char buffer[256];
  if (::recv(s, buffer, sizeof buffer, 0) != 0) Fail("the server did not close the connection at the end");
}

int Catalog(int port, const std::string& name) {
  const int s = ConnectTo(port);
  SendAll(s, "get" + name);
  const std::string start = "*JxPCMD00001";
  std::string scan;
  while (scan.size() < start.size() || scan.compare(scan.size() - start.size(), start.size(), start) != 0) {
    scan += ReceiveAnswer(s);
  }
  int frames = 0;
  for (;;) {
    SendAll(s, "NEXTCMD");
    const std::string frame = ReceiveAnswer(s);
    ++frames;
    if (frame == "*JxPCMD00002") break;
  }
  ReceiveClose(s);
  ::close(s);
  std::printf("frames %d\n", frames);
  return 0;
}

int Download(int port, int id, const std::string& name, const char* output) {
  const int s = ConnectTo(port);
  char field[8];
  std::snprintf(field, sizeof field, "%05d", id);
  SendAll(s, "pdf" + std::string(field) + name);
  const std::string announce = ReceiveAnswer(s);
  if (announce.rfind("SENDPDF", 0) != 0) Fail("unexpected answer: " + announce);
  const long length = std::atol(announce.c_str() + 7);
  if (length <= 0) Fail("the server could not make the binder's PDF");
  std::FILE* file = std::fopen(output, "wb");
  if (file == nullptr) Fail(std::string("cannot write ") + output);
  char chunk[4096];
  for (long received = 0; received < length;) {
    SendAll(s, "NEXT");
    const std::string chunkAnnounce = ReceiveAnswer(s);
    if (chunkAnnounce.rfind("SENDDATA", 0) != 0) Fail("unexpected answer: " + chunkAnnounce);
    const long size = std::atol(chunkAnnounce.c_str() + 8);
    if (size <= 0 || size > static_cast<long>(sizeof chunk)) Fail("a chunk that does not fit: " + chunkAnnounce);
    SendAll(s, "NEXT");
    ReceiveExactly(s, chunk, static_cast<std::size_t>(size));
    std::fwrite(chunk, 1, static_cast<std::size_t>(size), file);
    received += size;
  }
  SendAll(s, "NEXT");
  if (ReceiveAnswer(s) != "ENDPDF") Fail("the transfer did not end with its end word");
  ReceiveClose(s);
  ::close(s);
  if (std::fclose(file) != 0) Fail(std::string("cannot write ") + output);
  std::printf("bytes %ld\n", length);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "catalog" && argc == 4) return Catalog(std::atoi(argv[2]), argv[3]);
  if (command == "download" && argc == 6) return Download(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  std::fprintf(stderr,
               "usage: velmor_bench_client_reference catalog PORT NAME\n"
               "       velmor_bench_client_reference download PORT ID NAME OUTPUT\n");
  return 2;
}
