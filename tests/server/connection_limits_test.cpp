// The bounds on open connections: how they follow the descriptors a process
// may hold, and how places are taken and given back.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "server/connection_limits.h"

namespace velmor::server {
namespace {

TEST(ConnectionLimitsTest, BoundsFollowTheDescriptorLimitWithAReserve) {
  struct Case {
    std::optional<std::size_t> descriptors;
    std::size_t total;
    std::size_t perPeer;
  };
  const Case cases[] = {
      {std::nullopt, kMaxConnections, kMaxConnectionsPerPeer},  // Windows: no such limit
      {1u << 20, kMaxConnections, kMaxConnectionsPerPeer},
      // Each connection may hold a file (a scan's or a transfer's) besides
      // its socket: the bound leaves room for both.
      {2 * kMaxConnections + kDescriptorReserve, kMaxConnections, kMaxConnectionsPerPeer},
      {2 * kMaxConnections + kDescriptorReserve - 2, kMaxConnections - 1, kMaxConnectionsPerPeer},
      {1024, (1024 - kDescriptorReserve) / 2, kMaxConnectionsPerPeer},
      // One address never holds more than half of all places, so that one
      // host cannot fill the server when descriptors are few.
      {128, (128 - kDescriptorReserve) / 2, (128 - kDescriptorReserve) / 4},
      {kDescriptorReserve + 3, kMinConnections, kMinConnections / 2},
      {0, kMinConnections, kMinConnections / 2},
  };
  for (const Case& c : cases) {
    const ConnectionBounds bounds = BoundsForDescriptors(c.descriptors);
    EXPECT_EQ(bounds.total, c.total) << (c.descriptors ? *c.descriptors : 0);
    EXPECT_EQ(bounds.perPeer, c.perPeer) << (c.descriptors ? *c.descriptors : 0);
  }
  EXPECT_GE(kMaxConnectionsPerPeer, 64u);  // an office behind one address translator
}

TEST(ConnectionLimitsTest, PlacesAreBoundedInAllAndPerAddressAndComeBack) {
  ConnectionLimits limits(ConnectionBounds{5, 3});
  std::vector<ConnectionLimits::Ticket> held;
  for (int i = 0; i < 3; ++i) held.push_back(*limits.Admit(u"10.0.0.1"));
  EXPECT_FALSE(limits.Admit(u"10.0.0.1").has_value());  // that address has its share
  held.push_back(*limits.Admit(u"10.0.0.2"));
  held.push_back(*limits.Admit(u""));  // an unreadable address counts as one of its own
  EXPECT_EQ(limits.Open(), 5u);
  EXPECT_FALSE(limits.Admit(u"10.0.0.3").has_value());  // the total is reached
  held.erase(held.begin());                             // one of 10.0.0.1 closes
  EXPECT_EQ(limits.Open(), 4u);
  EXPECT_TRUE(limits.Admit(u"10.0.0.1").has_value());  // and is given back when this one goes
  EXPECT_EQ(limits.Open(), 4u);
  // A ticket may outlive the limits that issued it.
  std::optional<ConnectionLimits::Ticket> late;
  {
    ConnectionLimits gone(ConnectionBounds{1, 1});
    late = gone.Admit(u"10.0.0.9");
  }
  late.reset();
}

}  // namespace
}  // namespace velmor::server
