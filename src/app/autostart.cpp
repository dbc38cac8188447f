#include "app/autostart.h"

#include <set>

#include "api/catalogue.h"
#include "app/connect_env.h"
#include "app/tunnel_ops.h"
#include "common/text.h"
#include "log/log.h"
#include "store/settings.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace velkor::app {

namespace {
std::filesystem::path window_program(const Config& config) {
  if (!config.window_program.empty()) return config.window_program;
  return platform::executable_path().value_or(std::filesystem::path());
}

// Trimmed, without empties or later repeats in any letter case, joined by ", ".
class JoinedList {
 public:
  void add(std::string_view list) {
    for (auto& item : text::split_list(list, ','))
      if (seen_.insert(text::ascii_lower(item)).second) out_ += (out_.empty() ? "" : ", ") + item;
  }
  const std::string& text() const { return out_; }

 private:
  std::set<std::string> seen_;
  std::string out_;
};

const api::Game* find_game(std::int64_t id) {
  for (const auto& g : api::catalogue())
    if (g.id == id) return &g;
  return nullptr;
}

// On Linux a native program's name where the catalogue has one.
std::string_view programs_of(const api::Game& g) {
  if (platform::kIsWindows || text::trim(g.exe_linux).empty()) return g.exe_windows;
  return g.exe_linux;
}
}  // namespace

Result<void> apply_autostart(const Config& config, bool on) {
  if (!on) return platform::remove_autostart(kAutostartName);
  auto program = window_program(config);
  if (program.empty()) return fail("the program's own path is unknown");
  return platform::set_autostart(kAutostartName, program, {kBackgroundArg});
}

void refresh_autostart(Context& ctx) {
  if (!ctx.state.preferences.copy().start_at_login) return;
  auto program = window_program(ctx.config);
  auto wanted = platform::autostart_command(program, {kBackgroundArg});
  if (!wanted || platform::read_autostart(kAutostartName) == *wanted) return;
  auto r = apply_autostart(ctx.config, true);
  if (r) logging::info("autostart.updated", logging::field("program", platform::path_utf8(program)));
  else logging::warn("autostart.update_failure", "error=" + r.error());
}

std::optional<tunnel::ConnectRequest> last_selection_request(const store::Settings& s) {
  if (!s.last_server_id) return std::nullopt;
  JoinedList apps, domains;
  if (s.custom_exe && !text::trim(*s.custom_exe).empty()) {
    apps.add(*s.custom_exe);
  } else if (const api::Game* game = s.last_game_id ? find_game(*s.last_game_id) : nullptr) {
    apps.add(programs_of(*game));
    domains.add(game->route_domains);
  }
  // Companion apps alone (game id 0) are a selection too.
  for (auto id : s.last_app_ids)
    if (const api::Game* app = find_game(id)) {
      apps.add(programs_of(*app));
      domains.add(app->route_domains);
    }
  if (apps.text().empty()) return std::nullopt;
  return tunnel::ConnectRequest{*s.last_server_id, apps.text(), domains.text()};
}

namespace {
const char* const kStillStarting = "اتصال خودکار انجام نشد: سرویس موتور اتصال پس از یک دقیقه هنوز در حال راه‌اندازی است.";
const char* const kNotReady = "اتصال خودکار انجام نشد: موتور اتصال نصب یا آماده نیست.";

// The connect at start did not happen: the log, the page (when shown) and the tray say why.
void gave_up_at_start(Context& ctx, bool starting) {
  logging::info("autostart.connect_skipped", starting ? "reason=engine_still_starting" : "reason=engine_not_ready");
  const std::string why = starting ? kStillStarting : kNotReady;
  ctx.events.emit("tunnel-lost", json{{"message", why}, {"at", platform::now_unix_ms()}, {"attempts", 0}});
  ctx.tray.set_tray_problem(why);
}

// The player's own choice stays stored for the next start; the log says where the tunnel went
// (the page and the tray show the server the tunnel is up on).
void report_failover(const tunnel::FailoverReport& moved) {
  logging::info("autostart.failover", "server_id=" + std::to_string(moved.server_id) +
                                          " failed_server_id=" + std::to_string(moved.failed_server_id));
}
}  // namespace

namespace {
// Installing needs the user's consent (an elevated installer): only a ready engine is used.
Task<void> connect_when_ready(Context& ctx, tunnel::ConnectRequest request) {
  // The window's early probe, so a start in the tray runs the outside programs once.
  ctx.state.engine_probe.start(ctx.runtime.blocking_pool());
  auto status = co_await ctx.runtime.blocking([&ctx] { return ctx.state.engine_probe.take(); });
  // At login the system may still be starting the engine's service: wait for it a while.
  const auto give_up_at = std::chrono::steady_clock::now() + ctx.config.start_wait;
  while (!status.installed && status.service_starting && std::chrono::steady_clock::now() < give_up_at) {
    logging::info("autostart.engine_starting");
    co_await Runtime::sleep(ctx.config.start_retry);
    status = co_await ctx.runtime.blocking([&ctx] { return ctx.state.engine_probe.take(); });
  }
  if (!status.installed) {
    gave_up_at_start(ctx, status.service_starting);
    co_return;
  }
  logging::info("autostart.connect", "server_id=" + std::to_string(request.server_id));
  ctx.tray.set_tray_connecting();
  tunnel::ConnectEnv env = connect_env(ctx);
  std::optional<tunnel::FailoverReport> moved;
  auto r = co_await tunnel::connect(env, std::move(request), &moved);
  if (!r) logging::warn("autostart.connect_failure", r.error());
  else if (moved) report_failover(*moved);
}
}  // namespace

Task<void> connect_on_start(Context& ctx) {
  if (!ctx.state.preferences.copy().connect_on_start) {
    logging::info("autostart.connect_skipped", "reason=preference_off");
    co_return;
  }
  auto request = last_selection_request(ctx.state.settings.copy());
  if (!request) {
    logging::info("autostart.connect_skipped", "reason=no_selection");
    co_return;
  }
  co_await connect_when_ready(ctx, std::move(*request));
}

Task<void> resume_on_start(Context& ctx, tunnel::ConnectRequest request) {
  logging::info("update.resume", "server_id=" + std::to_string(request.server_id));
  co_await connect_when_ready(ctx, std::move(request));
}

Task<void> tray_connect(Context& ctx) {
  auto request = last_selection_request(ctx.state.settings.copy());
  if (!request) {
    logging::info("tray.connect_skipped", "reason=no_selection");
    ctx.tray.show_main_window();
    co_return;
  }
  ctx.state.engine_probe.start(ctx.runtime.blocking_pool());
  bool ready = co_await ctx.runtime.blocking([&ctx] { return engine_ready(ctx); });
  if (!ready) {
    logging::info("tray.connect_skipped", "reason=engine_not_ready");
    ctx.tray.show_main_window();
    co_return;
  }
  logging::info("tray.connect", "server_id=" + std::to_string(request->server_id));
  // The page follows the tunnel by its events: it shows this connect as it shows its own.
  tunnel::emit_tunnel_state(ctx.events, tunnel::TunnelState::connecting);
  ctx.tray.set_tray_connecting();
  tunnel::ConnectEnv env = connect_env(ctx);
  auto r = co_await tunnel::connect(env, std::move(*request));
  if (!r) {
    logging::warn("tray.connect_failure", r.error());
    ctx.tray.set_tray_status(false);
  }
}

}  // namespace velkor::app
