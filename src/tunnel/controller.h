#pragma once
// Bringing the tunnel up: ensure the engine, derive and import the profile, start
// the engine's connect process and watch it until it reports.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/guarded.h"
#include "common/result.h"
#include "common/runtime.h"
#include "dev/config.h"
#include "tunnel/reset.h"
#include "tunnel/state.h"

namespace velkor::tunnel {

inline constexpr const char* kConnectArgs[] = {"connect", "velkor", "-log-level", "error", "-exit"};

struct ConnectTimings {
  std::chrono::milliseconds wait{25'000};  // from the start of the wait
  std::chrono::milliseconds poll{300};
};

struct ConnectRequest {
  std::int64_t server_id = 0;
  std::string apps;
  std::string domains;
};

// What connect works on; the members of the shared state it locks one at a time.
struct ConnectEnv {
  Guarded<std::vector<dev::DevConfig>>& configs;
  Guarded<TunnelRecord>& record;
  Guarded<ConnectSlot>& slot;
  EventSink& events;
  TrayStatus& tray;
  Runtime& runtime;
  // The console client's path once the engine is ready, or the setup's message.
  std::function<Task<Result<std::string>>()> ensure_engine;
  ConnectTimings timings;
};

// True when the connect process's last output line names a failure.
bool names_connect_failure(std::string_view detail);

// "connected", or the Persian message of the step that failed.
Task<Result<std::string>> connect(ConnectEnv& env, ConnectRequest request);

}  // namespace velkor::tunnel
