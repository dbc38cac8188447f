// connect from command to answer with the stand-in engine (ready, connects at once,
// no route domains): median of 20, with the product's 300 ms poll and with a 10 ms
// poll in the same run, so the share of the poll shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/engine_sim.h"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

using velkor::testing::kStandInConf;

struct Figures {
  double median_ms;
  double min_ms;
  double max_ms;
  double wait_median_ms;  // from "connect.wait_start" to "tunnel.engine.connect_exit" in the log
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// Time spent in the wait loop for each connect, from the log's timestamps.
std::vector<double> wait_times(const std::filesystem::path& data) {
  std::vector<double> out;
  double start = -1;
  for (const auto& line : testing::log_lines(data)) {
    double ts = std::strtod(line.c_str(), nullptr);
    if (line.find(" connect.wait_start ") != std::string::npos) start = ts;
    if (line.find(" tunnel.engine.connect_exit ") != std::string::npos && start >= 0) {
      out.push_back(ts - start);
      start = -1;
    }
  }
  if (!out.empty()) out.erase(out.begin());  // the warm-up run
  return out;
}

Figures run(const std::vector<std::string>& env) {
  testing::SimMachine machine(/*engine_installed=*/true);
  testing::Headless core(machine.options("http://127.0.0.1:9/", env));
  auto saved = core.call("dev_save_config", {{"id", nullptr}, {"name", "bench"}, {"country", "DE"}, {"conf", kStandInConf}});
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
  return {median(ms), ms.front(), ms.back(), median(wait_times(machine.data()))};
}

}  // namespace

int main() {
  auto product = run({});
  auto fast = run({"VELKOR_TEST_CONNECT_POLL_MS=10"});
  std::printf("connect, command to answer, median of 20 (min..max):\n");
  std::printf("  poll 300 ms (product)  %.0f ms  (%.0f..%.0f), of it in the wait loop %.0f ms\n", product.median_ms,
              product.min_ms, product.max_ms, product.wait_median_ms);
  std::printf("  poll  10 ms            %.0f ms  (%.0f..%.0f), of it in the wait loop %.0f ms\n", fast.median_ms,
              fast.min_ms, fast.max_ms, fast.wait_median_ms);
  std::printf("  share of the 300 ms poll: %.0f ms of %.0f ms (%.0f%%)\n", product.median_ms - fast.median_ms,
              product.median_ms, 100.0 * (product.median_ms - fast.median_ms) / product.median_ms);
  return 0;
}
