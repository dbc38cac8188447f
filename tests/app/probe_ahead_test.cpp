#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/probe_ahead.h"

namespace velkor::app {
namespace {

using namespace std::chrono_literals;

// A probe that numbers its runs (in the version text) and can be held until released.
struct CountingProbe {
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  bool held = false;

  EngineProbeAhead::Probe fn() {
    return [this] {
      int n = ++runs;
      if (held) gate.wait();
      wiresock::EngineStatus s;
      s.version = "run " + std::to_string(n);
      s.installed = n == 1;
      return s;
    };
  }
};

TEST(EngineProbeAhead, TheEarlyResultIsTakenOnceWhileFresh) {
  struct Case {
    const char* name;
    bool start;
    std::chrono::milliseconds fresh_for;
    std::chrono::milliseconds wait_before_take;
    const char* first;   // what the first take sees
    int runs_after_two;  // probes made after two takes
  };
  const Case cases[] = {
      {"no early probe: each take probes", false, 10s, 0ms, "run 1", 2},
      {"early probe: taken once, then probes anew", true, 10s, 0ms, "run 1", 2},
      {"early probe gone stale: probes anew", true, 1ms, 50ms, "run 2", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockingPool pool(2);
    CountingProbe probe;
    EngineProbeAhead ahead(probe.fn(), c.fresh_for);
    if (c.start) {
      ahead.start(pool);
      ahead.start(pool);  // a second start adds no probe
    }
    if (c.start) {
      while (probe.runs.load() == 0) std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(c.wait_before_take);
    EXPECT_EQ(ahead.take().version, c.first);
    auto second = ahead.take();
    EXPECT_EQ(probe.runs.load(), c.runs_after_two);
    EXPECT_EQ(second.version, "run " + std::to_string(c.runs_after_two));
    pool.join();
  }
}

TEST(EngineProbeAhead, ATakeDuringTheProbeWaitsForItsResult) {
  BlockingPool pool(2);
  CountingProbe probe;
  probe.held = true;
  EngineProbeAhead ahead(probe.fn());
  ahead.start(pool);
  auto taken = std::async(std::launch::async, [&] { return ahead.take(); });
  EXPECT_EQ(taken.wait_for(100ms), std::future_status::timeout);
  probe.release.set_value();
  auto s = taken.get();
  EXPECT_EQ(s.version, "run 1");
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(probe.runs.load(), 1);
  pool.join();
}

TEST(EngineProbeAhead, AProbeOutlivingItsOwnerEndsHarmlessly) {
  BlockingPool pool(1);
  CountingProbe probe;
  probe.held = true;
  {
    EngineProbeAhead ahead(probe.fn());
    ahead.start(pool);
    while (probe.runs.load() == 0) std::this_thread::sleep_for(1ms);
  }
  probe.release.set_value();
  pool.join();
  EXPECT_EQ(probe.runs.load(), 1);
}

}  // namespace
}  // namespace velkor::app
