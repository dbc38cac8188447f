// connect from command to answer with the stand-in engine (ready, connects at once,
// no route domains), median of 20, beside the stand-in's own run time: the same engine
// calls one connect made, replayed one after the other straight from here. Then the
// same with a connect process that takes 1 s, as a real engine does. Also with a 10 ms
// poll in the same run, so any share left to the product's 300 ms poll shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/engine_sim.h"
#include "support/piped_child.h"

namespace {
using namespace velkor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using velkor::testing::kStandInConf;

constexpr int kRuns = 20;

struct Figures {
  double median_ms;
  double min_ms;
  double max_ms;
  double wait_median_ms;    // from "connect.wait_start" to "tunnel.engine.connect_exit" in the log
  double standin_median_ms; // the same engine calls, run straight from here
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Time spent in the wait loop for each connect, from the log's timestamps.
std::vector<double> wait_times(const fs::path& data) {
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

fs::path find_tool(const std::vector<fs::path>& dirs, const std::string& name) {
  for (const auto& d : dirs)
    if (fs::exists(d / name)) return d / name;
  std::fprintf(stderr, "stand-in %s not found\n", name.c_str());
  std::exit(1);
}

// The stand-in's run time for the calls of one connect: each started and waited for in
// turn, with the environment the core gave them. The imported profile is a copy of ours.
double standin_run_ms(const testing::SimMachine& machine, const testing::HeadlessOptions& opts,
                      const std::vector<json>& calls) {
  const fs::path profile = machine.state().parent_path() / "replay" / "velkor.conf";
  fs::create_directories(profile.parent_path());
  std::ofstream(profile) << kStandInConf;
  std::vector<std::string> env = testing::headless_environment(opts);
  auto t = Clock::now();
  for (const auto& c : calls) {
    std::vector<std::string> args(c.begin() + 1, c.end());
    if (args.size() == 2 && args[0] == "import") args[1] = profile.string();
    const fs::path program = find_tool(opts.path_prefix, c[0].get<std::string>());
    args.insert(args.begin(), program.string());
    testing::run_to_end(program, args, env, "", machine.state().parent_path() / "replay" / "stderr.txt");
  }
  return ms_since(t);
}

Figures run(const std::vector<std::string>& env, const std::string& connect_delay = "") {
  testing::SimMachine machine(/*engine_installed=*/true);
  if (!connect_delay.empty()) machine.knob("connect.delay", connect_delay);
  auto opts = machine.options("http://127.0.0.1:9/", env);
  testing::Headless core(opts);
  auto saved = core.call("dev_save_config", {{"id", nullptr}, {"name", "bench"}, {"country", "DE"}, {"conf", kStandInConf}});
  auto id = saved["ok"]["id"].get<std::int64_t>();
  std::vector<double> ms, standin;
  for (int i = 0; i <= kRuns; ++i) {
    const std::size_t calls_before = machine.calls().size();
    auto t = Clock::now();
    auto r = core.call("connect", {{"serverId", id}, {"gameApps", "game.exe"}, {"routeDomains", ""}});
    double took = ms_since(t);
    if (r.value("ok", json()) != "connected") {
      std::fprintf(stderr, "connect failed: %s\n%s\n", r.dump().c_str(), core.stderr_text().c_str());
      std::exit(1);
    }
    if (i == 0) continue;  // the first run warms caches
    ms.push_back(took);
    auto calls = machine.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before));
    standin.push_back(standin_run_ms(machine, opts, calls));
  }
  std::sort(ms.begin(), ms.end());
  return {median(ms), ms.front(), ms.back(), median(wait_times(machine.data())), median(standin)};
}

void print(const char* label, const Figures& f) {
  std::printf("  %-24s %6.0f ms (%.0f..%.0f)  stand-in %6.0f ms  ratio %.2f  in the wait loop %.0f ms\n", label,
              f.median_ms, f.min_ms, f.max_ms, f.standin_median_ms, f.median_ms / f.standin_median_ms,
              f.wait_median_ms);
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

}  // namespace

int main() {
  const double load_before = load_average();
  auto product = run({});
  auto fast = run({"VELKOR_TEST_CONNECT_POLL_MS=10"});
  auto slow_engine = run({}, "1");
  std::printf("connect, command to answer, median of %d (min..max), beside the stand-in's own run time\n"
              "for the same engine calls (target: ratio <= 1.3); load average %.2f before, %.2f after:\n",
              kRuns, load_before, load_average());
  print("poll 300 ms (product)", product);
  print("poll  10 ms", fast);
  print("connect process 1 s", slow_engine);
  std::printf("  share of the 300 ms poll: %.0f ms of %.0f ms (%.0f%%)\n", product.median_ms - fast.median_ms,
              product.median_ms, 100.0 * (product.median_ms - fast.median_ms) / product.median_ms);
  return 0;
}
