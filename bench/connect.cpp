// connect from command to answer with the stand-in engine (ready, connects at once,
// no route domains): median of 20, with the product's 300 ms poll and with a 10 ms
// poll in the same run, so the share of the poll shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/engine_sim.h"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

const char* kConf =
    "[Interface]\nPrivateKey = c3RhbmQtaW4ga2V5IGZvciB0ZXN0cyBvbmx5\nAddress = 10.8.0.2/32\n\n"
    "[Peer]\nPublicKey = c3RhbmQtaW4gcGVlcg==\nAllowedIPs = 10.8.0.0/24\nEndpoint = 127.0.0.1:51820\n";

struct Figures {
  double median_ms;
  double min_ms;
  double max_ms;
};

Figures run(const std::vector<std::string>& env) {
  testing::SimMachine machine(/*engine_installed=*/true);
  testing::Headless core(machine.options("http://127.0.0.1:9/", env));
  auto saved = core.call("dev_save_config", {{"id", nullptr}, {"name", "bench"}, {"country", "DE"}, {"conf", kConf}});
  auto id = saved["ok"]["id"].get<std::int64_t>();
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    auto t = Clock::now();
    auto r = core.call("connect", {{"serverId", id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
    double took = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (r.value("ok", json()) != "connected") {
      std::fprintf(stderr, "connect failed: %s\n%s\n", r.dump().c_str(), core.stderr_text().c_str());
      std::exit(1);
    }
    if (i > 0) ms.push_back(took);  // the first run warms caches
  }
  std::sort(ms.begin(), ms.end());
  return {(ms[9] + ms[10]) / 2, ms.front(), ms.back()};
}

}  // namespace

int main() {
  auto product = run({});
  auto fast = run({"VELKOR_TEST_CONNECT_POLL_MS=10"});
  std::printf("connect, command to answer, median of 20 (min..max):\n");
  std::printf("  poll 300 ms (product)  %.0f ms  (%.0f..%.0f)\n", product.median_ms, product.min_ms, product.max_ms);
  std::printf("  poll  10 ms            %.0f ms  (%.0f..%.0f)\n", fast.median_ms, fast.min_ms, fast.max_ms);
  std::printf("  share of the 300 ms poll: %.0f ms of %.0f ms (%.0f%%)\n", product.median_ms - fast.median_ms,
              product.median_ms, 100.0 * (product.median_ms - fast.median_ms) / product.median_ms);
  return 0;
}
