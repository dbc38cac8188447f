#include "app/autostart.h"
#include "app/commands.h"
#include "app/tunnel_ops.h"
#include "common/text.h"

namespace velkor::app {

namespace {
const char* const kMsgCustomControl = "نام یا فایل‌های بازی دلخواه نویسهٔ کنترلی یا شکست خط دارد؛ ذخیره نشد.";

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
  // The executables end up in the tunnel profile, one entry per line there.
  for (const char* key : {"customExe", "customName"})
    if (auto v = a.opt_text(key); v && text::has_control_chars(*v)) return Reply::failure(kMsgCustomControl);
  // [game id, server id]: the server a game goes with from now on (0: the best one).
  const auto pair = a.opt_int_list("gameServer");
  if (pair && (pair->size() != 2 || (*pair)[0] < 0 || (*pair)[1] < 0))
    return Reply::failure("سرور بازی باید شناسهٔ بازی و شناسهٔ سرور باشد؛ ذخیره نشد.");
  auto s = ctx.state.settings.lock();
  if (auto game = a.opt_int("gameId")) {
    s->last_game_id = game;
    s->custom_name.reset();
    s->custom_exe.reset();
  }
  if (auto apps = a.opt_int_list("appIds")) s->last_app_ids = *apps;
  if (auto server = a.opt_int("serverId")) s->last_server_id = server;
  if (pair) s->server_by_game[(*pair)[0]] = (*pair)[1];
  if (auto exe = a.opt_text("customExe")) {
    s->custom_exe = exe;
    s->custom_name = a.opt_text("customName");
    s->last_game_id.reset();
  }
  store::save_settings(*s);
  return Reply::success(nullptr);
}

Reply get_preferences(Context& ctx, const Args&) {
  return Reply::success(store::preferences_to_json(ctx.state.preferences.copy()));
}

Reply store_preferences(Context& ctx, const Args& a, bool& kill_switch_changed) {
  auto p = ctx.state.preferences.lock();
  store::Preferences next = *p;
  bool given = false;
  for (const auto& k : store::kPreferenceKeys)
    if (auto v = a.opt_bool(k.key)) {
      next.*k.field = *v;
      given = true;
    }
  if (!given) return Reply::failure("تنظیمی برای ذخیره داده نشد.");
  // The entry follows the preference before it is stored, and goes back if the store fails.
  const bool entry_changes = next.start_at_login != p->start_at_login;
  if (entry_changes)
    if (auto r = apply_autostart(ctx.config, next.start_at_login); !r)
      return Reply::failure("تنظیم اجرا هنگام ورود به سیستم ناموفق بود: " + r.error());
  // Memory follows the file, so what the page sees is what the next start reads.
  if (auto saved = store::save_preferences(next); !saved) {
    if (entry_changes) (void)apply_autostart(ctx.config, p->start_at_login);
    return Reply::failure("ذخیرهٔ تنظیمات ناموفق بود: " + saved.error());
  }
  kill_switch_changed = next.kill_switch != p->kill_switch;
  *p = next;
  return Reply::success(store::preferences_to_json(next));
}

Reply set_preferences(Context& ctx, const Args& a) {
  bool kill_switch_changed = false;
  Reply r = store_preferences(ctx, a, kill_switch_changed);
  // Outside the preferences' lock: the kill switch reads them. Turned off, a block in
  // place goes now, not at the next connect or stop.
  if (kill_switch_changed && ctx.state.kill_switch) ctx.state.kill_switch->preference_changed();
  return r;
}
}  // namespace

void register_settings_commands(Dispatcher& d) {
  d.add({"bootstrap", {}, bootstrap, {}});
  // The program's own state: answered beside a slow engine call.
  d.add({"get_settings", {}, get_settings, {}, false, Lane::state});
  d.add({"save_selection",
         {{"gameId", ArgType::int64, true},
          {"appIds", ArgType::int_list, true},
          {"serverId", ArgType::int64, true},
          {"customName", ArgType::text, true},
          {"customExe", ArgType::text, true},
          {"gameServer", ArgType::int_list, true}},
         save_selection,
         {},
         false,
         Lane::state});
  d.add({"get_preferences", {}, get_preferences, {}, false, Lane::state});
  std::vector<ArgSpec> keys;
  for (const auto& k : store::kPreferenceKeys) keys.push_back({k.key, ArgType::boolean, true});
  d.add({"set_preferences", std::move(keys), set_preferences, {}, /*closed=*/true, Lane::state});
}

}  // namespace velkor::app
