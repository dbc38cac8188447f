#pragma once
// Start-up wiring shared by the window shell and the headless host.
#include <memory>

#include "app/dispatcher.h"

namespace velkor::app {

struct Core {
  Core(EventSink& events, TrayStatus& tray, Config config);
  Runtime runtime;
  AppState state;
  Context ctx;
  Dispatcher dispatcher;
};

// The log's start line, then the state from the stored files and the command table.
std::unique_ptr<Core> start_core(EventSink& events, TrayStatus& tray, Config config);

}  // namespace velkor::app
