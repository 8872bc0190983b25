// velmor-manager: the headless server for Linux. It runs one copy at a time,
// reads "Velmor.INI" in the current folder (or, when that folder holds none,
// the one beside the program), listens on the configured port and prints the
// connection history on standard output, one row a line. SIGHUP re-reads the
// settings and reopens the listener (what closing the settings dialog does on
// the desktop); SIGINT and SIGTERM end it.
#include <asio.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "app/profile_location.h"
#include "app/settings_store.h"
#include "platform/descriptor_limit.h"
#include "platform/file_system.h"
#include "platform/network_addresses.h"
#include "platform/posix/single_instance_lock.h"
#include "platform/text.h"
#include "programs/velmor-manager/stdout_history_sink.h"
#include "server/posix/asio_server_loop.h"
#include "server/server.h"
#include "server/server_services.h"
#include "tools/command_line.h"

namespace {

using namespace velmor;

// The lock of the one running copy, named after the executable. Without
// $XDG_RUNTIME_DIR it lies in a folder of the user's own under $TMPDIR (or
// /tmp). Held for the life of the process.
bool AcquireSingleInstanceLock(std::optional<platform::posix::SingleInstanceLock>& lock) {
  std::string name = platform::ToUtf8(platform::ExecutableBaseName());
  if (name.empty()) name = "velmor-manager";
  const char* tmp = std::getenv("TMPDIR");
  lock.emplace(name, std::getenv("XDG_RUNTIME_DIR"), tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
  const std::string path = platform::ToPrintableUtf8(platform::FromUtf8(lock->path()));
  switch (lock->outcome()) {
    case platform::posix::SingleInstanceLock::Outcome::Held:
      return true;
    case platform::posix::SingleInstanceLock::Outcome::HeldByAnotherCopy:
      std::cerr << "velmor-manager: another copy is already running (" << path << ")\n";
      return false;
    case platform::posix::SingleInstanceLock::Outcome::Failed:
      break;
  }
  std::cerr << "velmor-manager: cannot use the lock file " << path << ": " << lock->error() << "\n";
  return false;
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

// The browser page is on the same port; a browser on another device opens
// it by the network address.
void AnnounceWebPage(std::uint16_t port, const server::Server& server) {
  if (!server.WebFrontOn()) return;
  const std::vector<platform::LocalAddress> addresses = platform::LocalIPv4Addresses();
  for (const platform::LocalAddress& local : addresses) {
    std::cerr << "velmor-manager: " << (local.loopback ? "browser page on this computer only: " : "browser page: ")
              << "http://" << local.address << ":" << port << "/\n";
  }
}

void AnnounceListener(const server::AsioServerLoop& loop, const server::Server& server) {
  if (const auto port = loop.ListeningPort()) {
    std::cerr << "velmor-manager: listening on 0.0.0.0:" << *port << "\n";
    AnnounceAddresses(*port);
    AnnounceWebPage(*port, server);
  } else {
    std::cerr << "velmor-manager: cannot listen on port " << server.Port()
              << " (in use, or not a port); not listening until the settings change (SIGHUP)\n";
  }
}

// Re-reads the settings and reopens the listener at each SIGHUP.
void ReloadOnHangUp(asio::signal_set& reload, const server::AsioServerLoop& loop, server::Server& server,
                    const app::SettingsStore& settings) {
  reload.async_wait([&](const asio::error_code& error, int) {
    if (error) return;
    server.ReloadSettings(settings);
    server.StartListener();
    std::cerr << "velmor-manager: settings reloaded\n";
    AnnounceListener(loop, server);
    ReloadOnHangUp(reload, loop, server, settings);
  });
}

void StopOnSignal(asio::signal_set& stop, asio::io_context& io) {
  stop.async_wait([&](const asio::error_code& error, int signal) {
    if (error) return;
    std::cerr << "velmor-manager: " << (signal == SIGINT ? "interrupted" : "terminated") << ", stopping\n";
    io.stop();
  });
}

int Serve() {
  // A client that leaves in the middle of a reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<platform::posix::SingleInstanceLock> lock;
  if (!AcquireSingleInstanceLock(lock)) return 1;
  // Before the server is made: it bounds its connections by this limit.
  platform::RaiseDescriptorLimit();

  const app::SettingsStore settings(app::FindStartupProfile());
  app::ConnectionHistory history;
  programs::StdoutHistorySink sink;
  history.SetSink(&sink);
  // Printed rows are not kept: a server that runs for months would
  // otherwise hold every row it ever printed.
  history.SetKeepsRows(false);

  asio::io_context io;
  server::AsioServerLoop loop(io, [](const std::u16string& peer, const std::u16string& text) {
    std::cerr << "velmor-manager: " << (peer.empty() ? "" : platform::ToPrintableUtf8(peer) + ": ")
              << platform::ToPrintableUtf8(text) << std::endl;
  });
  server::Server server(loop, history, server::ProgramServices(app::ProgramPlaces()));
  loop.Serve(server);

  // The signals are caught before anything is announced: a signal sent as
  // soon as the program says where it listens must find its handler.
  asio::signal_set reload(io, SIGHUP);
  ReloadOnHangUp(reload, loop, server, settings);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  StopOnSignal(stop, io);

  server.ReloadSettings(settings);
  server.StartListener();
  std::cerr << "velmor-manager: settings from " << platform::ToPrintableUtf8(settings.ProfilePath()) << "\n";
  const server::ConnectionBounds& bounds = server.Connections().Bounds();
  std::cerr << "velmor-manager: at most " << bounds.total << " connections at once, " << bounds.perPeer
            << " from one address\n";
  AnnounceListener(loop, server);

  // A fault in one handler ends that handler's work, not the server: the
  // loop goes on with everything else.
  for (;;) {
    try {
      io.run();
      return 0;
    } catch (const std::exception& fault) {
      std::cerr << "velmor-manager: internal error: " << fault.what() << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "The document library server, headless. Reads Velmor.INI in the current folder (when that folder "
      "holds none, the one beside the program), listens on its port and prints the connection history on "
      "standard output.",
      "velmor-manager");
  tools::SetUpCommandLine(app);
  app.footer("SIGHUP re-reads the settings and reopens the listener; SIGINT and SIGTERM end the server.");
  if (const std::optional<int> status = tools::ParseCommandLine(app, argc, argv)) return *status;
  return Serve();
}
