/*
 * Supplies the settings dialog with the computer's address and the application-data folder. The
 * address takes a chain of steps, from starting the sockets through host name and lookup to
 * numeric text, and the first step that fails ends it with an empty result; the two guard classes
 * release what was acquired on every way out.
 */
#include "ui/win32/settings_environment.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/win32/wide.h"

namespace velmor::ui {
namespace {

// The lookup starts the socket layer for itself, whatever the program did
// at start-up, and stops it again: each start is counted.
class SocketLayerFor20 {
 public:
  SocketLayerFor20() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 0), &data) == 0;
  }
  // A failed start was not counted, so a cleanup for it would take away a start that belongs to
  // other code.
  ~SocketLayerFor20() {
    if (started_) WSACleanup();
  }
  SocketLayerFor20(const SocketLayerFor20&) = delete;
  SocketLayerFor20& operator=(const SocketLayerFor20&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

class AddressList {
 public:
  AddressList() = default;
  ~AddressList() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  // For one getaddrinfo call per object: a second would overwrite list_ and leak the first list.
  addrinfo** Out() { return &list_; }
  const addrinfo* First() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

}  // namespace

std::u16string LookUpHostAddress() {
  // Declared before addresses and so destroyed after it: the list is freed while the sockets are
  // still started.
  const SocketLayerFor20 sockets;
  if (!sockets.Started()) return {};
  char hostName[256] = {};
  if (gethostname(hostName, static_cast<int>(sizeof hostName)) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  AddressList addresses;
  if (getaddrinfo(hostName, nullptr, &hints, addresses.Out()) != 0 || addresses.First() == nullptr) return {};
  const addrinfo* first = addresses.First();
  char numeric[NI_MAXHOST] = {};
  if (getnameinfo(first->ai_addr, static_cast<socklen_t>(first->ai_addrlen), numeric, NI_MAXHOST, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return {};
  }
  // Dotted decimal is ASCII.
  return std::u16string(numeric, numeric + std::strlen(numeric));
}

std::optional<std::u16string> RoamingAppDataFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return std::nullopt;
  return platform::FromWide(folder);
}

// The two lookups are passed as functions, not as results, so neither runs here.
SettingsDialogEnvironment SystemSettingsEnvironment() {
  return {SystemAutoStart(), LookUpHostAddress, RoamingAppDataFolder};
}

}  // namespace velmor::ui
