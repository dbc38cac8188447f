#include "app/commands.h"
#include "app/tunnel_ops.h"

namespace velkor::app {

namespace {
Reply bootstrap(Context& ctx, const Args&) {
  json r = json::object();
  r["logged_in"] = true;
  r["connected"] = current_tunnel_state(ctx) == tunnel::TunnelState::connected;
  r["engine_installed"] = engine_ready(ctx);
  r["dev_mode"] = true;
  return Reply::success(std::move(r));
}

Reply get_settings(Context& ctx, const Args&) {
  return Reply::success(store::settings_to_json(ctx.state.settings.copy()));
}

Reply save_selection(Context& ctx, const Args& a) {
  auto s = ctx.state.settings.lock();
  if (auto game = a.opt_int("gameId")) {
    s->last_game_id = game;
    s->custom_name.reset();
    s->custom_exe.reset();
  }
  if (auto apps = a.opt_int_list("appIds")) s->last_app_ids = *apps;
  if (auto server = a.opt_int("serverId")) s->last_server_id = server;
  if (auto exe = a.opt_text("customExe")) {
    s->custom_exe = exe;
    s->custom_name = a.opt_text("customName");
    s->last_game_id.reset();
  }
  store::save_settings(*s);
  return Reply::success(nullptr);
}
}  // namespace

void register_settings_commands(Dispatcher& d) {
  d.add({"bootstrap", {}, bootstrap, {}});
  d.add({"get_settings", {}, get_settings, {}});
  d.add({"save_selection",
         {{"gameId", ArgType::int64, true},
          {"appIds", ArgType::int_list, true},
          {"serverId", ArgType::int64, true},
          {"customName", ArgType::text, true},
          {"customExe", ArgType::text, true}},
         save_selection,
         {}});
}

}  // namespace velkor::app
