// Which connection makes room when the server holds as many as it may and a
// new one arrives. Turning the newcomer away would let a peer that keeps
// every place filled with connections that never say anything lock real
// clients out; letting go of the connection that has been silent longest
// serves the newcomer instead, at the cost of a peer that was doing nothing.
//
// Never let go: a connection carrying out a command, one in the middle of
// an exchange (between the replies of a catalog, in a transfer) or with
// replies still to send, and one younger than kNewcomerGrace, so that
// clients arriving together never push each other out before they could
// say their first word.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "server/steady_time.h"

namespace velmor::server {

// A real client sends its first command as soon as it has connected, within
// a round trip or a few: a second is far above that, and short enough that a
// flood of silent connections locks nobody out for long.
inline constexpr std::chrono::milliseconds kNewcomerGrace{1000};

struct RoomCandidate {
  SteadyTime openedAt;
  SteadyTime silentSince;  // its last receive, or the end of its last command
  bool spoke = false;      // it has sent at least one byte
  bool engaged = false;    // carrying out a command, mid-exchange, or replies to send
};

// The index of the connection to let go: the one silent longest, and of
// those silent equally long one that never sent a byte first, then the
// oldest; std::nullopt when none may go.
std::optional<std::size_t> ChooseConnectionToLetGo(const std::vector<RoomCandidate>& candidates, SteadyTime now);

}  // namespace velmor::server
