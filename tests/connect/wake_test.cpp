// A tunnel that dropped while the machine slept or changed networks is looked at once
// things settled and brought back once through the watch's own reconnect, long before
// the watch's own next look (set to ten minutes here). Linux: a real address change in
// a network namespace of the test's own, with velkor-headless inside it. Windows (Wine):
// the power messages posted to velkor-headless's hidden window.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/netns.h"
#endif

#include <cstdlib>

#include "connect/rig.h"
#include "platform/system_watch.h"

namespace velkor {
namespace {
using namespace velkor::testing;
using namespace std::chrono_literals;

const std::vector<std::string> kWakeEnv = {"VELKOR_TEST_WATCH_INTERVAL_MS=600000", "VELKOR_TEST_WAKE_SETTLE_MS=300",
                                           "VELKOR_TEST_RECONNECT_BACKOFF_MS=50,50,50,50,50,50"};

// Connects, takes the tunnel down behind the program's back, makes the system change
// with `change`, and says what went differently from one look and one reconnect ("ok").
std::string reconnects_after(const std::function<bool(Rig&)>& change) {
  Rig rig(/*engine_installed=*/true, kWakeEnv, /*serve=*/false);
  if (rig.connect(rig.server_id).value("ok", json()) != "connected") return "no first connect";
  rig.machine.remove_knob("tunnel.up");
  // Without a change nothing looks: the watch's own look is ten minutes away.
  rig.pump(1s);
  if (rig.tunnel_events() != std::vector<std::string>{"connected"}) return "a look without a change";
  if (!change(rig)) return "SKIP the change could not be made";
  const std::vector<std::string> back = {"connected", "connecting", "connected"};
  if (!eventually([&] {
        rig.pump();
        return rig.tunnel_events() == back;
      }, 15s))
    return "events: " + dump_compact(json(rig.tunnel_events()));
  rig.pump(1s);
  if (rig.tunnel_events() != back) return "more events: " + dump_compact(json(rig.tunnel_events()));
  auto connects = rig.machine.calls_of("wiresock-connect-cli.exe", "connect").size();
  if (connects != 2) return "engine connects: " + std::to_string(connects);
  auto settled = rig.log({"wake.settled"});
  if (settled.empty() || settled.back().find("tunnel=checked") == std::string::npos)
    return "log: " + dump_compact(json(settled));
  return "ok";
}

#ifdef _WIN32
HWND watch_window_of(long pid) {
  struct Find {
    DWORD pid;
    HWND found = nullptr;
  } f{static_cast<DWORD>(pid)};
  ::EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<Find*>(lp);
        wchar_t cls[64] = {};
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        if (owner == f->pid && ::GetClassNameW(h, cls, 64) && std::wstring(cls) == platform::kSystemWatchWindowClass) {
          f->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

TEST(Wake, AfterSleepADroppedTunnelComesBackOnce) {
  EXPECT_EQ(reconnects_after([](Rig& rig) {
              HWND w = watch_window_of(rig.core->pid());
              if (!w) return false;
              ::PostMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
              ::PostMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
              return true;
            }),
            "ok");
}
#else
TEST(Wake, AfterANetworkChangeADroppedTunnelComesBackOnce) {
  auto out = in_netns([] {
    return reconnects_after([](Rig&) { return std::system("ip addr add 10.77.0.2/32 dev lo") == 0; });
  });
  if (!out) GTEST_SKIP() << "no network namespace here";
  if (out->rfind("SKIP", 0) == 0) GTEST_SKIP() << *out;
  EXPECT_EQ(*out, "ok");
}
#endif

}  // namespace
}  // namespace velkor
