#include "app/host.h"

#include "app/autostart.h"
#include "app/resume.h"
#include "app/tunnel_ops.h"
#include "build_config.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/data_folder.h"
#include "tunnel/profile.h"

namespace velkor::app {

Core::Core(EventSink& events, TrayStatus& tray, Config config)
    : ctx{state, events, tray, runtime, std::move(config)}, dispatcher(ctx) {}

bool claim_data_folder(std::string& error, std::chrono::milliseconds wait) {
  auto dir = store::data_folder();
  auto lock = platform::lock_folder(dir, wait);
  if (!lock) {
    // lock_folder's text for a folder another process holds; anything else is said as it is.
    const bool held = lock.error() == "in use by another process";
    error = "the data folder " + platform::path_utf8(dir) +
            (held ? " is " + lock.error() + " (another Velkor is running on it)" : " cannot be locked: " + lock.error());
    return false;
  }
  // From here on this process alone uses the folder, so it must not move elsewhere.
  store::set_data_folder_override(dir);
  logging::set_log_folder(dir);
  // What a run that ended abruptly left: half-written saves and the tunnel profile
  // (both may hold a private key).
  platform::remove_save_leftovers(dir);
  tunnel::delete_profile(tunnel::profile_path());
  return true;
}

std::unique_ptr<Core> start_core(EventSink& events, TrayStatus& tray, Config config) {
  if (config.api_base.empty()) config.api_base = build::kApiBase;
  logging::info("app.start", std::string("version=") + build::kVersion + " backend=" + config.api_base);
  auto core = std::make_unique<Core>(events, tray, std::move(config));
  *core->state.settings.lock() = store::load_settings();
  *core->state.preferences.lock() = store::load_preferences();
  *core->state.dev_configs.lock() = dev::load_dev_configs();
  core->state.kill_switch =
      std::make_unique<KillSwitch>(core->ctx.events, core->runtime, core->state.preferences, firewall_for_run());
  register_all_commands(core->dispatcher);
  core->wake = std::make_unique<Wake>(core->ctx);
  asio::co_spawn(core->runtime.pool(), reset_left_tunnel(core->ctx), [](std::exception_ptr e) {
    if (e) log_unexpected("left_tunnel_reset", e);
  });
  refresh_autostart(core->ctx);
  // Beside the left tunnel's reset: both take the connect turn, and a connect that comes
  // first makes the reset give way (the connect resets the tunnel itself).
  // An update's restart brings its tunnel back, whatever started this copy.
  if (auto resume = take_resume_note(platform::now_unix_ms()))
    asio::co_spawn(core->runtime.pool(), resume_on_start(core->ctx, std::move(*resume)), [](std::exception_ptr e) {
      if (e) log_unexpected("resume_on_start", e);
    });
  else if (core->ctx.config.background)
    asio::co_spawn(core->runtime.pool(), connect_on_start(core->ctx), [](std::exception_ptr e) {
      if (e) log_unexpected("connect_on_start", e);
    });
  return core;
}

}  // namespace velkor::app
