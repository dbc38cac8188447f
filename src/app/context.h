#pragma once
// What every command handler receives.
#include <chrono>
#include <string>

#include "app/state.h"
#include "common/events.h"
#include "common/runtime.h"

namespace velkor::app {

// Values fixed per run; tests shorten waits through these, the product keeps the defaults.
struct Config {
  std::string api_base;  // web service base address, trailing "/" removed by the client
  std::chrono::milliseconds api_deadline{20'000};
};

struct Context {
  AppState& state;
  EventSink& events;
  TrayStatus& tray;
  Runtime& runtime;
  Config config;
};

}  // namespace velkor::app
