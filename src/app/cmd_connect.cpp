#include "app/commands.h"
#include "app/connect_env.h"
#include "app/engine_setup.h"
#include "app/failover.h"
#include "library/running.h"
#include "log/log.h"
#include "platform/processes.h"
#include "tunnel/controller.h"
#include "wiresock/install.h"

namespace velkor::app {

namespace {

// The chosen programs running as the tunnel came up: their connections stay direct.
std::vector<library::RunningChoice> already_running(const std::string& apps) {
  auto running = platform::running_programs();
  if (!running) {
    logging::warn("connect.running_look_failed", running.error());
    return {};
  }
  auto found = library::running_choices(apps, *running);
  if (!found.empty()) {
    std::string names;
    for (const auto& c : found) names += (names.empty() ? "" : ",") + c.name;
    logging::info("connect.already_running", logging::field("names", names));
  }
  return found;
}

Task<std::optional<std::int64_t>> best_other_server(Context& ctx, std::int64_t failed,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::function<bool()> still_wanted) {
  auto ranked = co_await fallback_servers(ctx.state.failover_prober, ctx.state.dev_configs.copy(), failed, deadline,
                                          std::move(still_wanted));
  if (ranked.empty()) co_return std::nullopt;
  co_return ranked.front();
}

// "connected" (or "disconnected" for a cancelled connect). An object instead when there
// is more to say: after a failover the server that is up, the one that failed and why;
// "running" names the chosen programs that were already running; with the kill switch
// on, "notCovered" those it knows no path of and "killSwitchFailures" what the firewall refused.
Task<Reply> connect(Context& ctx, Args args) {
  tunnel::ConnectEnv env = connect_env(ctx);
  tunnel::ConnectRequest req{args.integer("serverId"), args.text("gameApps"), args.text("routeDomains")};
  // Blocked before the connect resets a tunnel that is up.
  KillSwitch* ks = ctx.state.kill_switch.get();
  KillSwitch::Report guard;
  if (ks) guard = co_await ctx.runtime.blocking([&] { return ks->connecting(req.apps); });
  std::optional<tunnel::FailoverReport> moved;
  auto r = co_await tunnel::connect(env, req, &moved);
  const bool up = r && *r == tunnel::state_json(tunnel::TunnelState::connected);
  if (ks) co_await ctx.runtime.blocking([&] { ks->connect_ended(up); });
  if (!r) co_return Reply::failure(r.error());
  std::vector<library::RunningChoice> running;
  if (up) running = co_await ctx.runtime.blocking([&] { return already_running(req.apps); });
  const bool guard_news = guard.on && (!guard.not_covered.empty() || !guard.failures.empty());
  if (!moved && running.empty() && !guard_news) co_return Reply::success(*r);
  json answer{{"state", *r}};
  if (moved) {
    answer["serverId"] = moved->server_id;
    answer["failedServerId"] = moved->failed_server_id;
    answer["failure"] = moved->failure;
  }
  if (!running.empty()) {
    json names = json::array();
    for (const auto& c : running) names.push_back(c.name);
    answer["running"] = std::move(names);
  }
  // With the kill switch on: the chosen programs it could not block while the tunnel was down.
  if (guard_news) {
    answer["notCovered"] = guard.not_covered;
    answer["killSwitchFailures"] = guard.failures;
  }
  co_return Reply::success(std::move(answer));
}

}  // namespace

tunnel::ConnectEnv connect_env(Context& ctx) {
  return {ctx.state.dev_configs,
          ctx.state.tunnel,
          ctx.state.connect_process,
          ctx.state.kill_switch ? ctx.state.kill_switch->events() : ctx.events,
          ctx.tray,
          ctx.runtime,
          [&ctx]() { return wiresock::ensure_engine(ctx.events, ctx.runtime, setup_options(ctx.config)); },
          {ctx.config.connect_wait, ctx.config.connect_poll, ctx.config.failover_pick},
          [&ctx] { return ctx.state.preferences.copy().auto_reconnect; },
          {ctx.config.watch_interval, ctx.config.reconnect_backoff},
          [&ctx] { return tunnel::ProfileOptions{ctx.state.preferences.copy().ipv6_through_tunnel}; },
          [&ctx] { return ctx.state.preferences.copy().failover; },
          [&ctx](std::int64_t failed, std::chrono::steady_clock::time_point deadline, std::function<bool()> wanted) {
            return best_other_server(ctx, failed, deadline, std::move(wanted));
          }};
}

void register_connect_commands(Dispatcher& d) {
  d.add({"connect",
         {{"serverId", ArgType::int64}, {"gameApps", ArgType::text}, {"routeDomains", ArgType::text}},
         {},
         connect});
}

}  // namespace velkor::app
