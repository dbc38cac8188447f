#pragma once
// What every command handler receives.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/state.h"
#include "common/events.h"
#include "library/installed.h"
#include "runtime/runtime.h"

namespace velkor::app {

// Values fixed per run; tests shorten waits through these, the product keeps the defaults.
struct Config {
  std::string api_base;  // web service base address, trailing "/" removed by the client
  std::chrono::milliseconds api_deadline{20'000};
  // Engine setup: the installer's digest (empty: the built-in one) and the readiness
  // probe interval; the connect process's wait and its poll interval.
  std::string installer_sha256;
  std::chrono::milliseconds engine_ready_interval{500};
  std::chrono::milliseconds connect_wait{25'000};
  std::chrono::milliseconds connect_poll{300};
  // Failover's whole choice of the next server, name lookups included.
  std::chrono::milliseconds failover_pick{3'000};
  // The watch of a connected tunnel and the waits before each reconnect try.
  std::chrono::milliseconds watch_interval{5'000};
  std::vector<std::chrono::milliseconds> reconnect_backoff{
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};
  // A connect at start waits for an engine the system is still starting: how often it
  // looks again, and for how long.
  std::chrono::milliseconds start_retry{5'000};
  std::chrono::milliseconds start_wait{60'000};
  // The window program the autostart entry starts; empty: this program.
  std::filesystem::path window_program = {};
  // Started by the autostart entry: in the tray, without the window.
  bool background = false;
  // After sleep or a network change, the quiet time before the tunnel is looked at.
  std::chrono::milliseconds wake_settle{4'000};
  // Where the installed-games look reads; empty: this machine's launchers.
  std::function<library::LibraryRoots()> library_roots = {};
};

struct Context {
  AppState& state;
  EventSink& events;
  TrayStatus& tray;
  Runtime& runtime;
  Config config;
};

}  // namespace velkor::app
