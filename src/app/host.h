#pragma once
// Start-up wiring shared by the window shell and the headless host.
#include <chrono>
#include <memory>
#include <string>

#include "app/dispatcher.h"
#include "app/wake.h"

namespace velkor::app {

struct Core {
  Core(EventSink& events, TrayStatus& tray, Config config);
  Runtime runtime;
  AppState state;
  Context ctx;
  Dispatcher dispatcher;
  // Last, so it goes first: no look is asked of a state that is being taken down.
  std::unique_ptr<Wake> wake;
};

// Locks the data folder for the rest of the process's life, points the log at it
// and clears what an abrupt end of an earlier run left there. False (with the
// reason) when another process still holds the folder after `wait`.
bool claim_data_folder(std::string& error, std::chrono::milliseconds wait = {});

// The log's start line, then the state from the stored files and the command table.
std::unique_ptr<Core> start_core(EventSink& events, TrayStatus& tray, Config config);

}  // namespace velkor::app
