/*
 * Picks a connection in one pass that changes nothing, so Server::MakeRoom can mark the chosen
 * candidate engaged and ask again for the next best.
 */
#include "server/room_for_newcomers.h"

#include <tuple>

namespace velmor::server {

namespace {

// Since when the connection has done nothing for the server, if it may be
// let go for that.
std::optional<SteadyTime> SilentSince(const RoomCandidate& candidate, SteadyTime now) {
  if (!candidate.engaged) return candidate.silentSince;
  // A wait of exactly kPeerTurnGrace already counts: one begun at 10 s may make room from 15 s on.
  if (candidate.waitingOnPeerSince && now - *candidate.waitingOnPeerSince >= kPeerTurnGrace) {
    return candidate.waitingOnPeerSince;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> ChooseConnectionToLetGo(const std::vector<RoomCandidate>& candidates, SteadyTime now) {
  std::optional<std::size_t> chosen;
  std::optional<std::tuple<SteadyTime, bool, SteadyTime>> chosenRank;
  std::optional<std::size_t> oldestYoungMute;  // the fallback: oldest that never spoke
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const RoomCandidate& candidate = candidates[i];
    if (now - candidate.openedAt < kNewcomerGrace) {
      if (!candidate.spoke && !candidate.engaged &&
          (!oldestYoungMute || candidate.openedAt < candidates[*oldestYoungMute].openedAt)) {
        oldestYoungMute = i;
      }
      continue;
    }
    const std::optional<SteadyTime> silentSince = SilentSince(candidate, now);
    if (!silentSince) continue;
    // Tuples compare left to right and false sorts before true: at equal silence, one that never
    // spoke goes before one that did.
    const auto rank = std::make_tuple(*silentSince, candidate.spoke, candidate.openedAt);
    if (!chosenRank || rank < *chosenRank) {
      chosen = i;
      chosenRank = rank;
    }
  }
  // A connection still in its grace time goes only if no older one qualified.
  return chosen ? chosen : oldestYoungMute;
}

}  // namespace velmor::server
