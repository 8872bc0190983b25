// The addresses that velmor-manager names when it starts listening.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/network_addresses.h"

namespace velmor::platform {
namespace {

TEST(LocalIPv4Addresses, LoopbackLastAndEveryAddressOnceInDottedDecimal) {
  const std::vector<LocalAddress> addresses = LocalIPv4Addresses();
  ASSERT_FALSE(addresses.empty());

  // The same address must be found by its exact text, so the spelling has to be the usual one.
  const auto loopback =
      std::find_if(addresses.begin(), addresses.end(), [](const LocalAddress& a) { return a.address == "127.0.0.1"; });
  ASSERT_NE(loopback, addresses.end()) << "every system brings 127.0.0.1 on an interface that is up";
  EXPECT_TRUE(loopback->loopback);
  EXPECT_FALSE(loopback->interface.empty());

  // Holds when no other address follows a loopback one, and also when the list has nothing but
  // loopback.
  EXPECT_TRUE(std::is_partitioned(addresses.begin(), addresses.end(), [](const LocalAddress& a) {
    return !a.loopback;
  })) << "addresses that other computers can reach come first";

  std::set<std::string> seen;
  for (const LocalAddress& a : addresses) {
    in_addr parsed{};
    // inet_pton returns 1 just for four plain decimal parts, so a shortened form such as "127.1"
    // fails.
    EXPECT_EQ(inet_pton(AF_INET, a.address.c_str(), &parsed), 1) << a.address;
    EXPECT_NE(a.address, "0.0.0.0");
    // Checked in one direction: an address in 127.x.x.x must carry the flag.
    if (a.address.rfind("127.", 0) == 0) {
      EXPECT_TRUE(a.loopback) << a.address;
    }
    // second is false when the set already holds the address.
    EXPECT_TRUE(seen.insert(a.address).second) << a.address << " listed twice";
  }
}

}  // namespace
}  // namespace velmor::platform
