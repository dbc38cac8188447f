// The tunnel watch with the stand-in engine and the product's timings (5 s between
// status checks, 1 s before the first reconnect try): how long a drop takes to be seen
// and repaired (median of 10, drops at a random point of the interval), and what the
// watch costs while connected (status calls and CPU per minute, against a minute with
// no tunnel, when nothing is watched). Optional argument: seconds per cost sample (60).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/engine_sim.h"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

using velkor::testing::kStandInConf;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU seconds of the process itself and of its waited-for children (the stand-ins).
std::pair<double, double> cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  std::vector<std::string> v;
  while (rest >> field) v.push_back(field);
  // After the name: state is field 3, utime..cstime are fields 14..17.
  double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto at = [&](int n) { return std::strtod(v.at(n - 3).c_str(), nullptr) / tick; };
  return {at(14) + at(15), at(16) + at(17)};
}

std::size_t status_calls(const testing::SimMachine& m) { return m.calls_of("wiresock-connect-cli.exe", "status").size(); }

std::size_t count_state(testing::Headless& core, const std::string& state) {
  std::size_t n = 0;
  for (const auto& e : core.notices())
    if (e.value("event", "") == "tunnel-state" && e["payload"] == state) ++n;
  return n;
}

struct Sample {
  double status_per_min, own_cpu_ms_per_min, child_cpu_ms_per_min;
};

Sample sample(testing::Headless& core, const testing::SimMachine& m, int seconds) {
  auto calls0 = status_calls(m);
  auto cpu0 = cpu_seconds(core.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto cpu1 = cpu_seconds(core.pid());
  double per_min = 60.0 / seconds;
  return {static_cast<double>(status_calls(m) - calls0) * per_min, (cpu1.first - cpu0.first) * 1000 * per_min,
          (cpu1.second - cpu0.second) * 1000 * per_min};
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) seconds = 60;
  testing::SimMachine machine(/*engine_installed=*/true);
  testing::Headless core(machine.options("http://127.0.0.1:9/"));
  auto saved = core.call("dev_save_config", {{"id", nullptr}, {"name", "bench"}, {"country", "DE"}, {"conf", kStandInConf}});
  auto id = saved["ok"]["id"].get<std::int64_t>();

  auto idle = sample(core, machine, seconds);

  auto r = core.call("connect", {{"serverId", id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
  if (r.value("ok", json()) != "connected") {
    std::fprintf(stderr, "connect failed: %s\n", r.dump().c_str());
    return 1;
  }
  auto watched = sample(core, machine, seconds);

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> phase(0, 5000);
  std::vector<double> seen, repaired;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(rng)));
    auto connecting = count_state(core, "connecting"), connected = count_state(core, "connected");
    auto t0 = Clock::now();
    machine.remove_knob("tunnel.up");
    // The (before + 1)-th such event; the client's list is read, not pumped, inside.
    auto is = [](const std::string& s, std::size_t before) {
      auto n = std::make_shared<std::size_t>(0);
      return [s, before, n](const json& e) {
        return e.value("event", "") == "tunnel-state" && e["payload"] == s && ++*n > before;
      };
    };
    if (!core.wait_notice(is("connecting", connecting), std::chrono::seconds(30))) {
      std::fprintf(stderr, "drop %d never seen\n", i);
      return 1;
    }
    seen.push_back(ms_since(t0));
    if (!core.wait_notice(is("connected", connected), std::chrono::seconds(60))) {
      std::fprintf(stderr, "drop %d never repaired\n", i);
      return 1;
    }
    repaired.push_back(ms_since(t0));
  }

  std::printf("tunnel watch, stand-in engine, product timings (5 s interval, first try after 1 s):\n");
  std::printf("  drop seen after     median %.0f ms  (min %.0f, max %.0f) of 10\n", median(seen),
              *std::min_element(seen.begin(), seen.end()), *std::max_element(seen.begin(), seen.end()));
  std::printf("  drop repaired after median %.0f ms  (min %.0f, max %.0f) of 10\n", median(repaired),
              *std::min_element(repaired.begin(), repaired.end()), *std::max_element(repaired.begin(), repaired.end()));
  std::printf("cost per minute over %d s (status calls; CPU of the core; CPU of the engine stand-ins):\n", seconds);
  std::printf("  no tunnel   %4.0f calls  %6.1f ms  %6.1f ms\n", idle.status_per_min, idle.own_cpu_ms_per_min,
              idle.child_cpu_ms_per_min);
  std::printf("  connected   %4.0f calls  %6.1f ms  %6.1f ms\n", watched.status_per_min, watched.own_cpu_ms_per_min,
              watched.child_cpu_ms_per_min);
  return 0;
}
