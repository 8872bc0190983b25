// Which connection makes room for a newcomer when the server is full.
#include "server/room_for_newcomers.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

TEST(RoomForNewcomersTest, TheConnectionSilentLongestGoesNeverOneInTheMiddleOfItsWork) {
  const SteadyTime now = SteadyTime() + 1h;
  const SteadyTime old = now - 60s;
  struct Case {
    const char* what;
    std::vector<RoomCandidate> candidates;
    std::optional<std::size_t> chosen;
  } const cases[] = {
      {"silent longest", {{old, now - 5s, true, false}, {old, now - 20s, true, false}}, 1},
      {"silent longest, though it has spoken", {{old, now - 5s, false, false}, {old, now - 20s, true, false}}, 1},
      {"equally silent: the one that never spoke", {{old, now - 9s, true, false}, {old, now - 9s, false, false}}, 1},
      {"equally silent, equally mute: the oldest",
       {{old, now - 9s, false, false}, {old - 1s, now - 9s, false, false}},
       1},
      {"one carrying out a command or mid-exchange stays",
       {{old, now - 50s, true, true}, {old, now - 5s, true, false}},
       1},
      {"nobody else: refused", {{old, now - 50s, true, true}}, std::nullopt},
      {"younger than the grace time stays", {{now - kNewcomerGrace + 1ms, now - 3s, false, false}}, std::nullopt},
      {"at the grace time it may go", {{now - kNewcomerGrace, now - kNewcomerGrace, false, false}}, 0},
      {"no connection", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseConnectionToLetGo(c.candidates, now), c.chosen) << c.what;
}

}  // namespace
}  // namespace velmor::server
