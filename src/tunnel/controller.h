#pragma once
// Bringing the tunnel up: ensure the engine, derive and import the profile, start
// the engine's connect process and watch it until it reports.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/guarded.h"
#include "common/result.h"
#include "runtime/runtime.h"
#include "dev/config.h"
#include "tunnel/profile.h"
#include "tunnel/reset.h"
#include "tunnel/slot.h"
#include "tunnel/state.h"

namespace velkor::tunnel {

inline constexpr const char* kConnectArgs[] = {"connect", "velkor", "-log-level", "error", "-exit"};

struct ConnectTimings {
  std::chrono::milliseconds wait{25'000};  // from the start of the wait
  std::chrono::milliseconds poll{300};
  std::chrono::milliseconds pick{3'000};   // failover's whole choice of the next server
};

// The best server other than the failed one, nothing when none answers by the deadline
// or once still_wanted turns false (which ends it at once).
using PickServer = std::function<Task<std::optional<std::int64_t>>(
    std::int64_t failed, std::chrono::steady_clock::time_point deadline, std::function<bool()> still_wanted)>;

// How often the watch asks the engine, and the waits before each reconnect try.
struct WatchTimings {
  std::chrono::milliseconds interval{5'000};
  std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                 std::chrono::seconds(4),  std::chrono::seconds(8),
                                                 std::chrono::seconds(16), std::chrono::seconds(30)};
};

Task<std::optional<std::int64_t>> nothing_to_pick(std::int64_t failed, std::chrono::steady_clock::time_point deadline,
                                                   std::function<bool()> still_wanted);

// What connect works on; the members of the shared state it locks one at a time.
struct ConnectEnv {
  Guarded<dev::ConfigList>& configs;
  Guarded<TunnelRecord>& record;
  Guarded<ConnectSlot>& slot;
  EventSink& events;
  TrayStatus& tray;
  Runtime& runtime;
  // The console client's path once the engine is ready, or the setup's message.
  std::function<Task<Result<std::string>>()> ensure_engine;
  ConnectTimings timings;
  // Read when the watch sees a drop: bring the tunnel back, or only report it.
  std::function<bool()> auto_reconnect = [] { return true; };
  WatchTimings watch;
  // Read at each connect: how the profile is derived.
  std::function<ProfileOptions()> profile_options = [] { return ProfileOptions{}; };
  // Read at each connect: a connect that fails with the engine at work tries another server once.
  std::function<bool()> failover = [] { return false; };
  PickServer next_server = nothing_to_pick;
};

// A connect that moved to another server: the one asked for and why it failed, the one now up.
struct FailoverReport {
  std::int64_t failed_server_id = 0;
  std::string failure;
  std::int64_t server_id = 0;
};

// True while the server's configuration is in the list.
bool config_exists(ConnectEnv& env, std::int64_t server_id);

// True when the connect process's last output line names a failure.
bool names_connect_failure(std::string_view detail);

inline constexpr const char* kMsgNotRunning = "اتصالی در جریان نیست.";

// "connected", or the Persian message of the step that failed. Starts a new generation
// (an earlier connect still running then ends with kMsgNotRunning and no event) and
// waits for its turn; on success the tunnel is watched until the generation ends. One
// that fails before its reset leaves a connected tunnel up, and watched again. A stop
// while it runs cancels it: it answers "disconnected" and logs "connect.cancelled".
// With failover on, a failure once the engine worked on the server (not a missing
// engine, a stop, a newer connect or a refused input) tries the next best server once;
// when that one comes up, `failover` says which server failed and why.
Task<Result<std::string>> connect(ConnectEnv& env, ConnectRequest request,
                                  std::optional<FailoverReport>* failover = nullptr);

// One connect in a generation that is already running (a reconnect try): the same
// steps, without a new generation and without a watch of its own. With quiet set a
// failure emits no event.
Task<Result<std::string>> connect_again(ConnectEnv& env, const ConnectRequest& request, std::uint64_t generation,
                                        bool quiet);

}  // namespace velkor::tunnel
