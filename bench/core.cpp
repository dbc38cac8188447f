// Figures for the core: start-up, direct command round trip, configuration saves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/headless_client.h"
#include "support/temp_dir.h"

using namespace velkor;
using namespace velkor::testing;
using clk = std::chrono::steady_clock;

namespace {
double us(clk::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}
const std::string kConf =
    "[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.8.0.2/32\n\n[Peer]\nPublicKey = d29ybGQ=\n"
    "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820\n";
}  // namespace

int main() {
  TempDir tmp;
  {
    std::vector<double> t;
    for (int i = 0; i < 20; ++i) {
      auto start = clk::now();
      Headless h({.data_dir = tmp / ("start" + std::to_string(i))});
      h.call("bootstrap");
      t.push_back(us(clk::now() - start) / 1000.0);
      h.close_and_wait();
    }
    std::printf("start to first bootstrap answer: median %.1f ms over 20 runs\n", pct(t, 0.5));
  }
  {
    Headless h({.data_dir = tmp / "dispatch"});
    std::vector<double> t;
    for (int i = 0; i < 10000; ++i) {
      auto start = clk::now();
      h.call("get_settings");
      t.push_back(us(clk::now() - start));
    }
    std::printf("get_settings round trip through velkor-headless: p50 %.1f us, p99 %.1f us over 10000 calls (target p50 < 100 us)\n",
                pct(t, 0.5), pct(t, 0.99));
    h.close_and_wait();
  }
  {
    Headless h({.data_dir = tmp / "configs"});
    for (int i = 0; i < 1000; ++i)
      h.call("dev_save_config", {{"name", "server " + std::to_string(i)}, {"country", "de"}, {"conf", kConf}});
    std::vector<double> t;
    for (int i = 0; i < 50; ++i) {
      auto start = clk::now();
      h.call("dev_save_config", {{"id", 500}, {"name", "edited"}, {"country", "de"}, {"conf", kConf}});
      t.push_back(us(clk::now() - start) / 1000.0);
    }
    std::printf("dev_save_config with 1000 stored: median %.2f ms over 50 saves (target < 20 ms)\n", pct(t, 0.5));
    h.close_and_wait();
  }
  return 0;
}
