// The runtime's blocking pool: threads appear with demand, up to the cap; results,
// exceptions and resumption come back to the waiting task.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <condition_variable>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.h"
#include "log/log.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

// Runs n tasks that each wait in a blocking call; returns their results once all ended.
std::vector<int> run_tasks(Runtime& rt, int n, std::function<int(int)> call) {
  std::vector<std::promise<int>> done(n);
  for (int i = 0; i < n; ++i) {
    rt.spawn(
        [](Runtime& r, std::function<int(int)> c, int i) -> Task<int> {
          co_return co_await r.blocking([&] { return c(i); });
        }(rt, call, i),
        [&done, i](int v) { done[i].set_value(v); });
  }
  std::vector<int> out;
  for (auto& d : done) out.push_back(d.get_future().get());
  return out;
}

TEST(BlockingPool, NoThreadsUntilUsedThenAsManyAsTheWaitsNeed) {
  Runtime rt(2, 256);
  EXPECT_EQ(rt.blocking_pool().threads(), 0u);
  // 60 calls that can only finish when all 60 run at the same time.
  std::latch all_in(60);
  auto r = run_tasks(rt, 60, [&](int i) {
    all_in.arrive_and_wait();
    return i * 2;
  });
  for (int i = 0; i < 60; ++i) EXPECT_EQ(r[i], i * 2);
  EXPECT_EQ(rt.blocking_pool().threads(), 60u);
  // Idle threads are reused: a second, sequential call makes none.
  run_tasks(rt, 1, [](int i) { return i; });
  EXPECT_EQ(rt.blocking_pool().threads(), 60u);
}

// A burst leaves nothing behind: threads idle past their time end, and the pool makes
// new ones when work comes again.
TEST(BlockingPool, IdleThreadsRetire) {
  Runtime rt(2, 64, 50ms);
  std::latch all_in(20);
  run_tasks(rt, 20, [&](int i) {
    all_in.arrive_and_wait();
    return i;
  });
  EXPECT_EQ(rt.blocking_pool().threads(), 20u);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (rt.blocking_pool().threads() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rt.blocking_pool().threads(), 0u);
  EXPECT_EQ(run_tasks(rt, 3, [](int i) { return i + 1; }), (std::vector<int>{1, 2, 3}));
}

TEST(BlockingPool, CapQueuesTheRest) {
  Runtime rt(2, 3);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int running = 0, most = 0;
  auto all = std::async(std::launch::async, [&] {
    return run_tasks(rt, 20, [&](int i) {
      std::unique_lock g(m);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(g, [&] { return open; });
      --running;
      return i;
    });
  });
  {
    std::unique_lock g(m);
    EXPECT_TRUE(cv.wait_for(g, 10s, [&] { return running == 3; }));
  }
  std::this_thread::sleep_for(50ms);  // room for a fourth, which must not come
  {
    std::lock_guard g(m);
    EXPECT_EQ(running, 3);
    open = true;
  }
  cv.notify_all();
  EXPECT_EQ(all.get().size(), 20u);
  EXPECT_EQ(most, 3);
  EXPECT_EQ(rt.blocking_pool().threads(), 3u);
}

TEST(BlockingPool, ExceptionsAndVoidCallsReachTheTask) {
  Runtime rt(1, 4);
  std::promise<std::string> result;
  rt.spawn(
      [](Runtime& r) -> Task<std::string> {
        int side = 0;
        co_await r.blocking([&] { side = 7; });
        try {
          co_await r.blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::exception& e) {
          co_return std::to_string(side) + " " + e.what();
        }
        co_return "no exception";
      }(rt),
      [&](std::string v) { result.set_value(v); });
  EXPECT_EQ(result.get_future().get(), "7 boom");
}

TEST(BlockingPool, JoinRunsWhatWasQueued) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool(1);
    for (int i = 0; i < 10; ++i) pool.submit([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    pool.join();
    EXPECT_EQ(ran.load(), 10);
    pool.submit([&] { ++ran; });  // after join: runs on the caller
    EXPECT_EQ(ran.load(), 11);
  }
}

// An exception with nobody left to answer is logged, and the threads go on working.
TEST(BlockingPool, StrayExceptionsAreLoggedNotLost) {
  TempDir tmp;
  logging::set_log_folder(tmp.path());
  {
    Runtime rt(1, 1);
    rt.blocking_pool().submit([] { throw std::runtime_error("stray-job"); });
    rt.blocking_pool().submit([] { throw 42; });
    std::promise<int> after;
    rt.blocking_pool().submit([&] { after.set_value(5); });
    EXPECT_EQ(after.get_future().get(), 5);
    std::promise<int> failed;
    rt.spawn([]() -> Task<int> { throw std::logic_error("stray-task"); co_return 1; }(),
             [&](int v) { failed.set_value(v); });
    EXPECT_EQ(failed.get_future().get(), 0);
  }
  logging::set_log_folder({});
  auto log = platform::read_file(tmp.path() / "logs" / "velkor.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("app.unexpected_error where=blocking_pool error=stray-job"), std::string::npos) << *log;
  EXPECT_NE(log->find("app.unexpected_error where=blocking_pool error=unknown"), std::string::npos) << *log;
  EXPECT_NE(log->find("app.unexpected_error where=task error=stray-task"), std::string::npos) << *log;
}

}  // namespace
}  // namespace velkor::testing
