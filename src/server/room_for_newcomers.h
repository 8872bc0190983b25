// Which connection makes room when the server holds as many as it may and a
// new one arrives. Turning the newcomer away would let a peer that keeps
// every place filled with connections that never say anything lock real
// clients out; letting go of the connection that has been silent longest
// serves the newcomer instead, at the cost of a peer that was doing nothing.
//
// Never let go: a connection whose exchange waits on the server (a command
// under way, replies paced out, an export running), and one younger than
// kNewcomerGrace, so that clients arriving together never push each other
// out before they could say their first word.
//
// A connection in the middle of an exchange that waits on its peer (the
// next "NEXTCMD" or "NEXT", or room for the replies already sent) is kept
// only while the peer takes its turn: a real client answers each reply at
// once and reads what it asked for as it comes. Once it has kept the server
// waiting for kPeerTurnGrace it may make room like a silent one, so that a
// trickle of bytes in either direction holds no place for ever. A peer whose
// answer has come but waits unread (a loop far behind its work) has taken
// its turn: Server::MakeRoom passes over it.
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
// How long a connection mid-exchange may keep the server waiting for its
// turn before it may make room: far above a client's answer to a reply even
// over a slow wireless link, and far below the 30 s after which it would be
// let go anyway.
inline constexpr std::chrono::milliseconds kPeerTurnGrace{5000};
// Sending counts as the peer taking its turn only in steps of this many
// bytes: a peer that reads a byte now and then (under this much per
// kPeerTurnGrace, about 800 bytes a second) is as good as one that reads
// nothing. A catalog's replies at their own pace, and a transfer's chunks,
// come far above it.
inline constexpr std::size_t kPeerTurnBytes = 4096;

struct RoomCandidate {
  SteadyTime openedAt;
  SteadyTime silentSince;  // its last receive, or the end of its last command
  bool spoke = false;      // it has sent at least one byte
  bool engaged = false;    // carrying out a command, mid-exchange, or replies to send
  // Engaged, but waiting on its peer since then: for the next command of an
  // exchange the peer leads, or for room to send replies in.
  std::optional<SteadyTime> waitingOnPeerSince;
};

// The index of the connection to let go: the one silent longest (a
// connection that keeps an exchange waiting counts from when it began to),
// and of those silent equally long one that never sent a byte first, then
// the oldest. When every connection that might go is still in its grace
// time, the oldest that never sent a byte goes: a flood that opens
// connections faster than the grace time then pushes out its own, and
// never one that has spoken. std::nullopt when none may go.
std::optional<std::size_t> ChooseConnectionToLetGo(const std::vector<RoomCandidate>& candidates, SteadyTime now);

}  // namespace velmor::server
