// velmor-manager: the headless server for Linux. It runs one copy at a time,
// reads "Velmor.INI" in the current folder, listens on the configured port and
// prints the connection history on standard output, one row a line.
// SIGHUP re-reads the settings and reopens the listener (what closing the
// settings dialog does on the desktop); SIGINT and SIGTERM end it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/posix/asio_server_loop.h"
#include "server/server_services.h"
#include "ui/console/stdout_history_sink.h"

namespace {

using namespace velmor;

// The lock of the one running copy: a file in the runtime folder named after
// the executable, held for the life of the process.
bool AcquireSingleInstanceLock() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
  std::string name = ToUtf8(platform::ExecutablePath());
  name = name.substr(name.rfind('/') + 1);
  if (name.empty()) name = "velmor-manager";
  const std::string path = folder + "/" + name + "-" + std::to_string(::getuid()) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::cerr << "velmor-manager: cannot open the lock file " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "velmor-manager: another copy is already running (" << path << ")\n";
    return false;
  }
  return true;  // the descriptor stays open, and the lock with it, until the process ends
}

void AnnounceListener(server::AsioServerLoop& loop) {
  if (const auto port = loop.ListeningPort()) {
    std::cerr << "velmor-manager: listening on 0.0.0.0:" << *port << "\n";
  } else {
    std::cerr << "velmor-manager: cannot listen on port " << loop.GetServer().Port()
              << " (in use, or not a port); not listening until the settings change (SIGHUP)\n";
  }
}

}  // namespace

int main() {
  // A client that leaves in the middle of a reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  if (!AcquireSingleInstanceLock()) return 1;

  const SettingsStore settings(platform::CurrentDirectory() + u"/Velmor.INI");
  ConnectionHistory history;
  StdoutHistorySink sink;
  history.SetSink(&sink);
  // Printed rows are not kept: a server that runs for months would
  // otherwise hold every row it ever printed.
  history.SetKeepsRows(false);

  asio::io_context io;
  server::AsioServerLoop loop(io, history, server::ProgramServices(), [](const std::u16string& peer, const std::u16string& text) {
    std::cerr << "velmor-manager: " << (peer.empty() ? "" : ToUtf8(peer) + ": ") << ToUtf8(text) << std::endl;
  });

  asio::signal_set reload(io, SIGHUP);
  std::function<void()> waitForReload = [&] {
    reload.async_wait([&](const asio::error_code& error, int) {
      if (error) return;
      loop.GetServer().ReloadSettings(settings);
      loop.GetServer().StartListener();
      std::cerr << "velmor-manager: settings reloaded\n";
      AnnounceListener(loop);
      waitForReload();
    });
  };
  waitForReload();

  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](const asio::error_code& error, int signal) {
    if (error) return;
    std::cerr << "velmor-manager: " << (signal == SIGINT ? "interrupted" : "terminated") << ", stopping\n";
    io.stop();
  });

  // The signals are caught before anything is announced: a signal sent as
  // soon as the program says where it listens must find its handler.
  loop.GetServer().ReloadSettings(settings);
  loop.GetServer().StartListener();
  std::cerr << "velmor-manager: settings from " << ToUtf8(settings.ProfilePath()) << "\n";
  AnnounceListener(loop);

  io.run();
  return 0;
}
