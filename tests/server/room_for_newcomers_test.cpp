// Which connection makes room for a newcomer when the server is full.
#include "server/room_for_newcomers.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

// The last argument is left out when no exchange waits on the peer. An engaged candidate without
// it counts as the server's turn and is expected to be kept however long it has been silent.
RoomCandidate C(SteadyTime openedAt, SteadyTime silentSince, bool spoke, bool engaged,
                std::optional<SteadyTime> waitingOnPeerSince = std::nullopt) {
  return RoomCandidate{openedAt, silentSince, spoke, engaged, waitingOnPeerSince};
}

// Each row lists the open connections and which of them should go. Rows with two or more
// candidates also fix the ranking: length of silence first, then having never spoken, then age.
TEST(RoomForNewcomersTest, TheConnectionSilentLongestGoesNeverOneInTheMiddleOfItsWork) {
  // An hour past the clock's origin leaves room to subtract every age below without reaching a
  // time before it.
  const SteadyTime now = SteadyTime() + 1h;
  // Must lie further back than kNewcomerGrace, or the rows that let an old connection go after it
  // has spoken would expect a refusal instead.
  const SteadyTime old = now - 60s;
  struct Case {
    const char* what;
    std::vector<RoomCandidate> candidates;
    // An index into candidates, or nullopt when the newcomer is to be refused. Where a peer's turn
    // is set, silence runs from its start: silent for 50 s but waiting for 8 s counts as 8, so the
    // neighbour silent for 9 s goes; waiting for 20 s, it goes itself.
    std::optional<std::size_t> chosen;
  } const cases[] = {
      {"silent longest", {C(old, now - 5s, true, false), C(old, now - 20s, true, false)}, 1},
      {"silent longest, though it has spoken", {C(old, now - 5s, false, false), C(old, now - 20s, true, false)}, 1},
      {"equally silent: the one that never spoke", {C(old, now - 9s, true, false), C(old, now - 9s, false, false)}, 1},
      {"equally silent, equally mute: the oldest",
       {C(old, now - 9s, false, false), C(old - 1s, now - 9s, false, false)},
       1},
      {"one carrying out a command or mid-exchange stays",
       {C(old, now - 50s, true, true), C(old, now - 5s, true, false)},
       1},
      {"nobody else: refused", {C(old, now - 50s, true, true)}, std::nullopt},
      {"younger than the grace time stays once it has spoken",
       {C(now - kNewcomerGrace + 1ms, now - 3s, true, false)},
       std::nullopt},
      {"at the grace time it may go", {C(now - kNewcomerGrace, now - kNewcomerGrace, false, false)}, 0},
      {"no connection", {}, std::nullopt},
      // In the middle of an exchange that waits on its peer: kept while the
      // peer takes its turn in time, then silent since its turn began.
      {"the peer's turn, within its grace: kept",
       {C(old, now - 50s, true, true, now - kPeerTurnGrace + 1ms)},
       std::nullopt},
      {"the peer's turn, past its grace: goes", {C(old, now - 50s, true, true, now - kPeerTurnGrace)}, 0},
      {"the peer's turn counts from when it began",
       {C(old, now - 9s, true, false), C(old, now - 50s, true, true, now - 8s)},
       0},
      {"a long peer's turn before a shorter silence",
       {C(old, now - 9s, true, false), C(old, now - 50s, true, true, now - 20s)},
       1},
      {"the server's turn, however long: kept", {C(old, now - 50s, true, true, std::nullopt)}, std::nullopt},
      // Every place in its grace time: the oldest that never said a word
      // goes, never one that has spoken.
      {"all young: the oldest mute one",
       {C(now - 500ms, now - 500ms, false, false), C(now - 900ms, now - 100ms, true, false),
        C(now - 700ms, now - 700ms, false, false), C(now - 800ms, now - 800ms, false, false)},
       3},
      {"all young, all have spoken: refused",
       {C(now - 500ms, now - 100ms, true, false), C(now - 900ms, now - 100ms, true, false)},
       std::nullopt},
      {"a mute young one before nobody, even beside busy old ones",
       {C(old, now - 50s, true, true), C(now - 10ms, now - 10ms, false, false)},
       1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseConnectionToLetGo(c.candidates, now), c.chosen) << c.what;
}

}  // namespace
}  // namespace velmor::server
