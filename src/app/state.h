#pragma once
// The one shared state: four members, each behind its own lock. No operation
// holds two of these locks at once.
#include <vector>

#include "common/guarded.h"
#include "dev/config.h"
#include "store/settings.h"
#include "tunnel/state.h"

namespace velkor::app {

struct AppState {
  Guarded<std::vector<dev::DevConfig>> dev_configs;
  Guarded<store::Settings> settings;
  Guarded<tunnel::TunnelRecord> tunnel;
  Guarded<tunnel::ConnectSlot> connect_process;
};

}  // namespace velkor::app
