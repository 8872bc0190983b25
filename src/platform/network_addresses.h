// The computer's own IPv4 addresses, as a user setting up a client needs
// them: a server listening on every address tells nobody which one to type.
#pragma once

#include <string>
#include <vector>

namespace velmor::platform {

struct LocalAddress {
  std::string address;    // dotted decimal, such as 192.168.1.20
  std::string interface;  // the interface's name, such as eth0 (may be empty)
  bool loopback = false;  // reachable from this computer only
};

// Every IPv4 address of an interface that is up, except 0.0.0.0, each once:
// addresses that other computers can reach first, in the system's order,
// loopback addresses last. Empty when the interfaces cannot be read.
std::vector<LocalAddress> LocalIPv4Addresses();

}  // namespace velmor::platform
