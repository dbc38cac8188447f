#pragma once
// The one shared state: its members each behind their own lock. No operation
// holds two of these locks at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/kill_switch.h"
#include "app/probe_ahead.h"
#include "common/guarded.h"
#include "dev/config.h"
#include "pinger/prober.h"
#include "store/preferences.h"
#include "store/settings.h"
#include "tunnel/slot.h"
#include "tunnel/state.h"

namespace velkor::app {

struct AppState {
  Guarded<dev::ConfigList> dev_configs;
  Guarded<store::Settings> settings;
  Guarded<tunnel::TunnelRecord> tunnel;
  Guarded<tunnel::ConnectSlot> connect_process;
  Guarded<store::Preferences> preferences;
  // The engine probe the window starts early for the page's first `bootstrap`.
  EngineProbeAhead engine_probe;
  // Made at start, once the preferences are read; its events() carry the tunnel's.
  std::unique_ptr<KillSwitch> kill_switch;
  // The page's probes, and failover's own, so that a page probing every server never
  // makes a failover wait for its turn.
  pinger::Prober prober;
  pinger::Prober failover_prober;
  // Counts sign-outs; changed only under the settings lock, so a sign-in that began
  // before one can tell, under that lock, that its token is no longer wanted.
  std::atomic<std::uint64_t> sign_outs{0};
};

}  // namespace velkor::app
