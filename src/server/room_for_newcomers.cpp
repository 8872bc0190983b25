#include "server/room_for_newcomers.h"

#include <tuple>

namespace velmor::server {

std::optional<std::size_t> ChooseConnectionToLetGo(const std::vector<RoomCandidate>& candidates, SteadyTime now) {
  std::optional<std::size_t> chosen;
  const auto rank = [](const RoomCandidate& c) { return std::make_tuple(c.silentSince, c.spoke, c.openedAt); };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const RoomCandidate& candidate = candidates[i];
    if (candidate.engaged || now - candidate.openedAt < kNewcomerGrace) continue;
    if (!chosen || rank(candidate) < rank(candidates[*chosen])) chosen = i;
  }
  return chosen;
}

}  // namespace velmor::server
