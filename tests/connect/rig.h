#pragma once
// A machine with the stand-in engine, its core and one stored server configuration,
// shared by the connect and watch tests.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_sim.h"

namespace velkor::testing {

inline const std::string kNotRunning = "اتصالی در جریان نیست.";
inline const std::string kTimeout = "برقراری اتصال در زمان مقرر کامل نشد؛ دوباره تلاش کنید.";

// One machine, its core and one stored server configuration.
struct Rig {
  explicit Rig(bool engine_installed, std::vector<std::string> env = {}, bool serve = true,
               const std::string& engine_folder = "engine")
      : machine(engine_installed, "data", engine_folder) {
    if (serve) server = std::make_unique<LoopbackHttp>(testing::serve_installer());
    core = std::make_unique<Headless>(
        machine.options(server ? server->url("/setup") : "http://127.0.0.1:9/", std::move(env)));
    server_id = save("Frankfurt", kStandInConf);
  }
  std::int64_t save(const std::string& name, const std::string& conf) {
    auto r = core->call("dev_save_config", {{"id", nullptr}, {"name", name}, {"country", "DE"}, {"conf", conf}});
    return r["ok"]["id"].get<std::int64_t>();
  }
  json connect(std::int64_t id, const std::string& apps = "game.exe, launcher.exe", const std::string& domains = "") {
    return core->call("connect", {{"serverId", id}, {"gameApps", apps}, {"routeDomains", domains}});
  }
  // Reads the core's output for a while, so that notices() sees what came meanwhile.
  void pump(std::chrono::milliseconds ms = std::chrono::milliseconds(25)) {
    core->wait_notice([](const json&) { return false; }, ms);
  }
  std::vector<std::string> tunnel_events() {
    std::vector<std::string> out;
    for (auto& n : core->notices())
      if (n.value("event", "") == "tunnel-state") out.push_back(n["payload"]);
    return out;
  }
  std::vector<std::string> tooltips() {
    std::vector<std::string> out;
    for (auto& n : core->notices())
      if (n.contains("tray_tooltip")) out.push_back(n["tray_tooltip"]);
    return out;
  }
  std::vector<std::string> log(const std::vector<std::string>& prefixes) {
    return testing::log_events(machine.data(), prefixes);
  }
  // Nothing of a connect may outlive it: no profile file, no stand-in still running.
  void expect_clean() {
    EXPECT_FALSE(std::filesystem::exists(machine.data() / "velkor.conf"));
    EXPECT_TRUE(testing::stray_processes(machine.state(), core->pid()).empty());
  }

  SimMachine machine;
  std::unique_ptr<LoopbackHttp> server;
  std::unique_ptr<Headless> core;
  std::int64_t server_id = 0;
};

// The stand-in configuration with another endpoint: a second server on loopback.
inline std::string conf_at(const std::string& endpoint) {
  std::string conf = kStandInConf;
  conf.replace(conf.find("127.0.0.1:51820"), 15, endpoint);
  return conf;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Polls until pred holds (true) or the time is up (false).
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace velkor::testing
