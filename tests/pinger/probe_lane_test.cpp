// Probes never stand between the user and a stop: with 600 probes to silent
// servers under way, a disconnect sent after them answers before any of them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/netns.h"
#endif

namespace velkor::testing {
namespace {

#ifdef _WIN32
TEST(ProbesAndTheStop, ADisconnectAnswersBeforeProbesToSilentServers) {
  GTEST_SKIP() << "network namespaces are Linux only";
}
#else
TEST(ProbesAndTheStop, ADisconnectAnswersBeforeProbesToSilentServers) {
  auto out = in_netns([] {
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1";
    TempDir tmp;
    Headless h({.data_dir = tmp / "data", .env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"}, .path_prefix = {}});
    std::vector<int> probes;
    for (int i = 0; i < 600; ++i)
      probes.push_back(h.send("probe_host", {{"host", "127.0.0." + std::to_string(1 + i % 250)},
                                             {"count", 2},
                                             {"timeoutMs", 1000}}));
    // The stop comes once the probes are under way, as the user's would.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int stop = h.send("disconnect");
    std::string answer = h.wait_reply(stop).value("ok", json()).dump();
    for (int id : probes) h.wait_reply(id);
    const auto& order = h.answer_order();
    std::string res = answer + " answered " + (order.front() == stop ? "first" : "after a probe");
    h.close_and_wait();
    return res;
  });
  if (!out) GTEST_SKIP() << "no network namespace could be made";
  EXPECT_EQ(*out, R"("disconnected" answered first)");
}
#endif

}  // namespace
}  // namespace velkor::testing
