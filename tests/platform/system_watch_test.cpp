// The system watch with real system events: on Linux an address added inside a network
// namespace of the test's own; under Wine the power messages posted to its hidden window.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/netns.h"
#endif

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_watch.h"

namespace velkor::platform {
namespace {
using namespace std::chrono_literals;

struct Seen {
  std::mutex m;
  std::vector<SystemChange> changes;
  void add(SystemChange c) {
    std::lock_guard lock(m);
    changes.push_back(c);
  }
  bool wait_for(SystemChange c, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(m);
        for (auto x : changes)
          if (x == c) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

#ifdef _WIN32
HWND own_watch_window() {
  struct Find {
    HWND found = nullptr;
  } f;
  ::EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        wchar_t cls[64] = {};
        DWORD pid = 0;
        ::GetWindowThreadProcessId(h, &pid);
        if (pid == ::GetCurrentProcessId() && ::GetClassNameW(h, cls, 64) && std::wstring(cls) == kSystemWatchWindowClass) {
          reinterpret_cast<Find*>(lp)->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

TEST(SystemWatch, PowerMessagesToItsWindowAreReported) {
  Seen seen;
  auto watch = watch_system([&](SystemChange c) { seen.add(c); }, [](const std::string&) {});
  ASSERT_TRUE(watch) << watch.error();
  HWND w = own_watch_window();
  ASSERT_NE(w, nullptr) << "the hidden window is a top-level window (broadcasts reach no message-only one)";
  ::PostMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_TRUE(seen.wait_for(SystemChange::suspending));
  ::PostMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_TRUE(seen.wait_for(SystemChange::resumed));
  watch->reset();  // ends its thread and window
  EXPECT_EQ(own_watch_window(), nullptr);
}
#else
TEST(SystemWatch, AnAddressChangeIsReported) {
  auto out = testing::in_netns([]() -> std::string {
    Seen seen;
    std::vector<std::string> notes;
    auto watch = watch_system([&](SystemChange c) { seen.add(c); }, [&](const std::string& n) { notes.push_back(n); });
    if (!watch) return "no watch: " + watch.error();
    // Nothing changes in a namespace of our own until we change it.
    if (seen.wait_for(SystemChange::network, 300ms)) return "a change before any was made";
    if (std::system("ip addr add 10.77.0.1/32 dev lo") != 0) return "SKIP ip addr add";
    if (!seen.wait_for(SystemChange::network)) return "no change reported";
    const auto start = std::chrono::steady_clock::now();
    watch->reset();
    if (std::chrono::steady_clock::now() - start > 2s) return "slow to stop";
    return "ok";
  });
  if (!out) GTEST_SKIP() << "no network namespace here";
  if (out->rfind("SKIP", 0) == 0) GTEST_SKIP() << *out;
  EXPECT_EQ(*out, "ok");
}
#endif

}  // namespace
}  // namespace velkor::platform
