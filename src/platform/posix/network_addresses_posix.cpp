/*
 * Lists the IPv4 addresses of the interfaces that are up, each address once and loopback ones
 * last; when getifaddrs fails the result is empty.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "platform/network_addresses.h"

namespace velmor::platform {

std::vector<LocalAddress> LocalIPv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  std::vector<LocalAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An entry may carry no address at all, so the null test must come before the family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (address.s_addr == htonl(INADDR_ANY)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
    const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0 || (ntohl(address.s_addr) >> 24) == 127;
    const bool seen = std::any_of(found.begin(), found.end(), [&](const LocalAddress& a) { return a.address == text; });
    if (!seen) found.push_back({text, entry->ifa_name != nullptr ? entry->ifa_name : "", loopback});
  }
  // A stable partition keeps the system's order within both groups.
  std::stable_partition(found.begin(), found.end(), [](const LocalAddress& a) { return !a.loopback; });
  return found;
}

}  // namespace velmor::platform
