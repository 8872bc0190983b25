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
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "platform/files.h"
#include "platform/network_addresses.h"
#include "platform/text.h"
#include "server/posix/asio_server_loop.h"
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

// 0.0.0.0 tells a user setting up the client nothing: name the addresses
// that reach this listener, those of the network first.
void AnnounceAddresses(std::uint16_t port) {
  const std::vector<platform::LocalAddress> addresses = platform::LocalIPv4Addresses();
  bool reachableFromOthers = false;
  for (const platform::LocalAddress& local : addresses) {
    reachableFromOthers = reachableFromOthers || !local.loopback;
    std::cerr << "velmor-manager: " << (local.loopback ? "on this computer only: " : "clients can connect to ")
              << local.address << ":" << port << (local.interface.empty() ? "" : " (" + local.interface + ")") << "\n";
  }
  if (!reachableFromOthers) {
    std::cerr << "velmor-manager: this computer has no network address besides loopback; "
                 "clients on other devices cannot reach it\n";
  }
}

void AnnounceListener(server::AsioServerLoop& loop) {
  if (const auto port = loop.ListeningPort()) {
    std::cerr << "velmor-manager: listening on 0.0.0.0:" << *port << "\n";
    AnnounceAddresses(*port);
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

  asio::io_context io;
  server::ServerServices services{
      [](catalog::CatalogSession& session, const std::u16string& name) { return catalog::ScanCatalog(session, name); },
      [](const exporting::ExportRequest& request, std::int32_t id) { return exporting::ExportBinder(request, id); }};
  server::AsioServerLoop loop(io, history, services, [](const std::u16string& peer, const std::u16string& text) {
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
