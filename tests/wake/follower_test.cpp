// The look after sleep or a network change, on a clock of the test's own: one look per
// burst once the network settled, none while no tunnel is up, one after a resume.
#include <gtest/gtest.h>

#include <vector>

#include "wake/follower.h"

namespace velkor::wake {
namespace {
using namespace std::chrono_literals;
using platform::SystemChange;

struct Tunnel {
  bool up = true;
  int looks = 0;
  std::vector<std::string> log;
  WakeTarget target() {
    return {[this] { return up; }, [this] { ++looks; },
            [this](const std::string& key, const std::string& fields) { log.push_back(key + " " + fields); }};
  }
};

const Time t0{};

// Ticks every 100 ms from `from` to `to`, as the timer would, also where no tick was asked.
void run_clock(WakeFollower& f, Time from, Time to) {
  for (Time t = from; t <= to; t += 100ms) (void)f.tick(t);
}

TEST(WakeFollower, ABurstOfChangesGivesOneLookAfterTheLastSettled) {
  Tunnel tunnel;
  WakeFollower f(tunnel.target(), 4s);
  // An adapter coming back: link, address, route, within 2.5 s.
  for (auto at : {0ms, 800ms, 1500ms, 2500ms}) {
    f.on_change(SystemChange::network, t0 + at);
    EXPECT_EQ(f.tick(t0 + at), t0 + at + 4s) << "each change pushes the look back";
  }
  run_clock(f, t0 + 2500ms, t0 + 6400ms);
  EXPECT_EQ(tunnel.looks, 0) << "not before 4 s after the last change";
  run_clock(f, t0 + 6500ms, t0 + 20s);
  EXPECT_EQ(tunnel.looks, 1);
  EXPECT_EQ(tunnel.log, std::vector<std::string>{"wake.settled changes=4 tunnel=checked"});
  EXPECT_EQ(f.tick(t0 + 21s), std::nullopt) << "nothing pending";
}

TEST(WakeFollower, NoLookWhileNoTunnelIsUp) {
  Tunnel tunnel;
  tunnel.up = false;
  WakeFollower f(tunnel.target(), 4s);
  f.on_change(SystemChange::suspending, t0);
  f.on_change(SystemChange::resumed, t0 + 1h);
  f.on_change(SystemChange::network, t0 + 1h + 1s);
  run_clock(f, t0 + 1h, t0 + 1h + 10s);
  EXPECT_EQ(tunnel.looks, 0);
  EXPECT_EQ(tunnel.log, (std::vector<std::string>{"wake.suspend tunnel_up=false", "wake.resume tunnel_up_at_suspend=false",
                                                  "wake.settled changes=2 tunnel=none"}));
}

TEST(WakeFollower, SleepDropsAPendingLookAndTheResumeGivesOne) {
  Tunnel tunnel;
  WakeFollower f(tunnel.target(), 4s);
  // The network goes as the machine falls asleep: no look on the way down...
  f.on_change(SystemChange::network, t0);
  f.on_change(SystemChange::suspending, t0 + 1s);
  run_clock(f, t0 + 1s, t0 + 10s);
  EXPECT_EQ(tunnel.looks, 0);
  // ...and one once it woke and the adapters came back.
  f.on_change(SystemChange::resumed, t0 + 8h);
  f.on_change(SystemChange::network, t0 + 8h + 2s);
  run_clock(f, t0 + 8h, t0 + 8h + 30s);
  EXPECT_EQ(tunnel.looks, 1);
  EXPECT_EQ(tunnel.log, (std::vector<std::string>{"wake.suspend tunnel_up=true", "wake.resume tunnel_up_at_suspend=true",
                                                  "wake.settled changes=2 tunnel=checked"}));
}

}  // namespace
}  // namespace velkor::wake
