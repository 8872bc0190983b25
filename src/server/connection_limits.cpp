/*
 * Counts open connections, in total and per peer address, and gives each admitted one a ticket.
 * Admit raises both counts, and the ticket lowers them when it is released. The limiter and its
 * tickets share these counts without a lock, so their calls must not overlap across threads.
 */
#include "server/connection_limits.h"

#include <algorithm>

namespace velmor::server {

struct ConnectionLimits::Ticket::Counts {
  std::size_t total = 0;
  std::map<std::u16string, std::size_t> perPeer;
};

ConnectionBounds BoundsForDescriptors(std::optional<std::size_t> descriptorLimit) {
  ConnectionBounds bounds;
  if (descriptorLimit) {
    // The test keeps the unsigned subtraction from wrapping. With 256 descriptors, 224 are usable,
    // so total is 112 and perPeer 56; with 20, total is 8 and perPeer 4.
    const std::size_t usable = *descriptorLimit > kDescriptorReserve ? *descriptorLimit - kDescriptorReserve : 0;
    bounds.total = std::clamp(usable / kDescriptorsPerConnection, kMinConnections, kMaxConnections);
  }
  bounds.perPeer = std::min(bounds.perPeer, std::max<std::size_t>(1, bounds.total / kPeerShareDivisor));
  return bounds;
}

ConnectionLimits::Ticket::Ticket(std::shared_ptr<Counts> counts, std::u16string peer)
    : counts_(std::move(counts)), peer_(std::move(peer)) {}

ConnectionLimits::Ticket& ConnectionLimits::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The place already held goes back first; overwriting counts_ alone would leave it counted.
    Release();
    counts_ = std::move(other.counts_);
    peer_ = std::move(other.peer_);
  }
  return *this;
}

ConnectionLimits::Ticket::~Ticket() { Release(); }

void ConnectionLimits::Ticket::Release() {
  if (!counts_) return;
  --counts_->total;
  const auto it = counts_->perPeer.find(peer_);
  // An address with no connections left loses its entry, so the map does not grow with past peers.
  if (it != counts_->perPeer.end() && --it->second == 0) counts_->perPeer.erase(it);
  counts_.reset();
}

ConnectionLimits::ConnectionLimits(ConnectionBounds bounds)
    : bounds_(bounds), counts_(std::make_shared<Ticket::Counts>()) {}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::Admit(const std::u16string& peer) {
  if (counts_->total >= bounds_.total) return std::nullopt;
  std::size_t& fromPeer = counts_->perPeer[peer];
  if (fromPeer >= bounds_.perPeer) return std::nullopt;
  ++fromPeer;
  ++counts_->total;
  return Ticket(counts_, peer);
}

bool ConnectionLimits::AtPeerBound(const std::u16string& peer) const {
  const auto it = counts_->perPeer.find(peer);
  return it != counts_->perPeer.end() && it->second >= bounds_.perPeer;
}

std::size_t ConnectionLimits::Open() const { return counts_->total; }

}  // namespace velmor::server
