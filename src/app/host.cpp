#include "app/host.h"

#include "build_config.h"
#include "log/log.h"

namespace velkor::app {

Core::Core(EventSink& events, TrayStatus& tray, Config config)
    : ctx{state, events, tray, runtime, std::move(config)}, dispatcher(ctx) {}

std::unique_ptr<Core> start_core(EventSink& events, TrayStatus& tray, Config config) {
  if (config.api_base.empty()) config.api_base = build::kApiBase;
  logging::info("app.start", std::string("version=") + build::kVersion + " backend=" + config.api_base);
  auto core = std::make_unique<Core>(events, tray, std::move(config));
  *core->state.settings.lock() = store::load_settings();
  *core->state.preferences.lock() = store::load_preferences();
  *core->state.dev_configs.lock() = dev::load_dev_configs();
  register_all_commands(core->dispatcher);
  return core;
}

}  // namespace velkor::app
