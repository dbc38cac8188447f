#include "tunnel/controller.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/text.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tunnel/connect_steps.h"
#include "tunnel/profile.h"
#include "tunnel/watch.h"
#include "wiresock/engine.h"

namespace velkor::tunnel {
namespace fs = std::filesystem;

std::string detail::id_text(std::int64_t id) { return std::to_string(id); }
using Clock = std::chrono::steady_clock;

using detail::id_text;

namespace {

const char* const kMsgGone = "این کانفیگ دیگر وجود ندارد";
const char* const kMsgNoEndpoint = "کانفیگ Endpoint معتبر ندارد";
const char* const kMsgTimeout = "برقراری اتصال در زمان مقرر کامل نشد؛ دوباره تلاش کنید.";
const char* const kMsgExitNoDetail = "برقراری اتصال ناموفق بود؛ دوباره تلاش کنید.";
const char* const kMsgNoRoute = "موتور اتصال مسیر را برقرار نکرد.";
const char* const kMsgAppsControl = "فهرست برنامه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.";
const char* const kMsgDomainsControl = "فهرست دامنه‌ها نویسهٔ کنترلی یا شکست خط دارد؛ اتصال انجام نشد.";

std::string import_failure(const std::string& detail) {
  return detail.empty() ? "افزودن کانفیگ به موتور اتصال ناموفق بود."
                        : "افزودن کانفیگ به موتور اتصال ناموفق بود: " + detail;
}

std::string exit_failure(const std::string& detail) {
  return detail.empty() ? kMsgExitNoDetail : "برقراری اتصال ناموفق بود: " + detail;
}

struct Prepared {
  fs::path cli;
  std::string host;
  platform::Process* process = nullptr;  // identity of the process this connect put in the slot
  std::vector<std::string> secrets;      // the profile's key values, cut from what the engine says
  std::unique_ptr<platform::ExitWatch> exit;  // that process's end, usable after a reset took it
};

// What one look at the connect process found.
enum class Look { running, gone, succeeded, failed };

struct Observation {
  Look look = Look::running;
  std::string detail;
};

Observation look_at(Guarded<ConnectSlot>& slot, const Prepared& prep, std::uint64_t generation) {
  auto s = slot.lock();
  // Taken away by a reset, or the generation ended: this wait is over.
  if (!s->process || s->process.get() != prep.process || s->generation != generation) return {Look::gone, {}};
  auto st = s->process->try_wait();
  if (!st) return {Look::running, {}};
  std::string detail =
      wiresock::output_detail(s->process->stdout_text(), s->process->stderr_text(), prep.secrets);
  bool ok = st->code == 0 && !names_connect_failure(detail);
  return {ok ? Look::succeeded : Look::failed, std::move(detail)};
}

}  // namespace

Task<std::optional<std::int64_t>> nothing_to_pick(std::int64_t, Clock::time_point, std::function<bool()>) {
  co_return std::nullopt;
}

bool config_exists(ConnectEnv& env, std::int64_t server_id) {
  auto list = env.configs.lock();
  return std::any_of(list->begin(), list->end(), [&](const dev::DevConfig& c) { return c.id == server_id; });
}

bool names_connect_failure(std::string_view detail) {
  std::string lower = text::ascii_lower(detail);
  for (const char* phrase : {"failed to connect", "connection failed", "unable to connect"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

namespace {

// The request of a tunnel no reset has taken down since it was watched, while the
// generation is still this one.
std::optional<ConnectRequest> still_watched(Guarded<ConnectSlot>& slot, std::uint64_t gen) {
  auto s = slot.lock();
  if (s->generation != gen) return std::nullopt;
  return s->watched;
}

void reset_within(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot) {
  disconnect_tunnel(record, slot, {}, ResetScope::within_connect);
}

// Find the configuration: the server's own, with a usable endpoint.
Result<dev::DevConfig> find_config(ConnectEnv& env, std::int64_t server_id) {
  std::optional<dev::DevConfig> config;
  {
    auto list = env.configs.lock();
    for (const auto& c : *list)
      if (c.id == server_id) {
        config = c;
        break;
      }
  }
  if (!config) {
    logging::error("connect.config_failure", kMsgGone);
    return fail(kMsgGone);
  }
  return std::move(*config);
}

// Derive the profile and import it; the file holds the private key, so it never
// outlives the import.
Result<void> import_profile(const Prepared& prep, const dev::DevConfig& config, const ConnectRequest& req,
                            const ProfileOptions& options) {
  auto profile = build_profile(config.conf, req.apps, req.domains, platform::system_resolver(), options);
  if (!profile) return fail(profile.error());
  auto path = write_profile(*profile);
  if (!path) return fail(path.error());
  auto imported =
      wiresock::run_engine_command({prep.cli, {"import", platform::path_utf8(*path)}}, wiresock::kImportTimeout);
  delete_profile(*path);
  if (!imported) return fail(imported.error());
  std::string detail = wiresock::output_detail(imported->out, imported->err, prep.secrets);
  logging::info("tunnel.profile.import", logging::field("status", wiresock::exit_status_text(imported->exit_code)) +
                                             " " + logging::field("detail", detail));
  if (imported->exit_code != 0) return fail(import_failure(detail));
  return {};
}

// Start the engine's connect process and record the tunnel.
Result<void> start_engine(ConnectEnv& env, Prepared& prep, const ConnectRequest& req) {
  logging::info("tunnel.engine.connect_start", std::string("profile=") + wiresock::kProfileName);
  // Before the start: a host killed from here on leaves the mark for its next start.
  mark_tunnel(req.server_id);
  auto proc = platform::Process::start(prep.cli, std::vector<std::string>(std::begin(kConnectArgs), std::end(kConnectArgs)));
  if (!proc) return fail("اجرای موتور اتصال ناموفق بود: " + proc.error());
  prep.process = proc->get();
  prep.exit = (*proc)->exit_watch();
  env.slot.lock()->process = std::move(*proc);
  *env.record.lock() = TunnelRecord{platform::now_unix_ms(), req.server_id, prep.host};
  logging::info("tunnel.connect.prepared", "server_id=" + id_text(req.server_id));
  return {};
}

// Reset, import and start. Engine commands and name lookups block, so this runs on the
// blocking pool. A failure leaves the tunnel down (the reset ran first) and sends no event.
Result<void> prepare_tunnel(ConnectEnv& env, Prepared& prep, const dev::DevConfig& config, const ConnectRequest& req,
                            std::uint64_t gen) {
  reset_within(env.record, env.slot);
  if (auto imported = import_profile(prep, config, req, env.profile_options()); !imported) return imported;
  // Overtaken while the import ran: the profile goes again, nothing is started.
  if (!generation_current(env.slot, gen)) {
    reset_within(env.record, env.slot);
    return fail(kMsgNotRunning);
  }
  // Deleted while the import ran: nothing is started for a server the user removed.
  if (!config_exists(env, req.server_id)) {
    logging::error("connect.config_failure", kMsgGone);
    reset_within(env.record, env.slot);
    return fail(kMsgGone);
  }
  if (auto started = start_engine(env, prep, req); !started) return started;
  // Deleted meanwhile: the reset above had cleared the record, so the delete released
  // nothing. The record is set before this look and a delete releases only after it
  // took the configuration out, so one of the two always sees the other.
  if (!config_exists(env, req.server_id)) {
    logging::error("connect.config_failure", kMsgGone);
    reset_within(env.record, env.slot);
    return fail(kMsgGone);
  }
  return {};
}

// How the wait for the connect process ended.
struct WaitEnd {
  bool gone = false;  // overtaken: a reset took the process, or the generation ended
  std::optional<std::string> failure;
};

// Wait until the connect process exits, the time limit passes or the connect is overtaken;
// a failure resets the tunnel.
Task<WaitEnd> wait_for_exit(ConnectEnv& env, const Prepared& prep, std::uint64_t gen) {
  const auto start = Clock::now();
  while (true) {
    auto seen = look_at(env.slot, prep, gen);
    if (seen.look == Look::gone) co_return WaitEnd{true, std::nullopt};
    if (seen.look == Look::succeeded) {
      logging::info("tunnel.engine.connect_exit", "success=true " + logging::field("detail", seen.detail));
      co_return WaitEnd{};
    }
    std::optional<std::string> failure;
    if (seen.look == Look::failed) {
      logging::error("tunnel.engine.connect_exit", "success=false " + logging::field("detail", seen.detail));
      failure = exit_failure(seen.detail);
    } else if (Clock::now() - start >= env.timings.wait) {
      logging::error("tunnel.engine.timeout", "timeout_ms=" + std::to_string(env.timings.wait.count()));
      failure = kMsgTimeout;
    }
    if (failure) {
      co_await env.runtime.blocking([&] { reset_within(env.record, env.slot); });
      co_return WaitEnd{false, std::move(failure)};
    }
    // The next look is due after the poll interval, or as soon as the engine is done.
    co_await env.runtime.blocking([&] { prep.exit->wait(env.timings.poll); });
  }
}

}  // namespace

namespace detail {

// A connect whose generation ended: a stop the user asked for cancelled it (it answers
// "disconnected", nothing failed), or a newer connect took its place.
Result<std::string> overtaken(ConnectEnv& env, std::uint64_t gen, const std::string& id, const char* key) {
  if (cancelled_by_stop(env.slot, gen)) {
    logging::info("connect.cancelled", "server_id=" + id);
    return std::string(state_json(TunnelState::disconnected));
  }
  logging::error(key, kMsgNotRunning);
  return fail(kMsgNotRunning);
}

// One connect, run while holding the turn: find the configuration, reset, import,
// start, wait, confirm. Only a connect whose generation is still current speaks: one
// that a stop or a newer connect overtook ends quietly, and the one that overtook it reports.
Task<Result<std::string>> run_connect(ConnectEnv& env, const ConnectRequest& req, std::uint64_t gen, Attempt& attempt) {
  HeldTurn turn{env.slot};
  const std::string id = id_text(req.server_id);
  auto emit_error = [&] {
    attempt.errored = true;
    if (!attempt.quiet) speak_if_current(env.slot, gen, [&] { emit_tunnel_state(env.events, TunnelState::error); });
  };

  // The lists are the user's text: quoted where needed, so a blank or "=" in them
  // never reads as a field of its own.
  const std::string lists = logging::field("apps", req.apps) + " " + logging::field("domains", req.domains);
  logging::info("connect.start", "server_id=" + id + " " + lists);

  auto engine = co_await env.ensure_engine();
  if (!engine) {
    logging::error("connect.engine_failure", engine.error());
    co_return fail(engine.error());
  }
  logging::info("connect.engine_ready", logging::field("path", *engine));
  if (!generation_current(env.slot, gen)) co_return overtaken(env, gen, id, "connect.tunnel_start_failure");

  auto config = find_config(env, req.server_id);
  if (!config) co_return fail(config.error());
  auto endpoint = dev::parse_endpoint(config->conf);
  if (!endpoint) {
    logging::error("connect.config_failure", kMsgNoEndpoint);
    co_return fail(kMsgNoEndpoint);
  }
  const std::string host = logging::field("endpoint", endpoint->host);
  logging::info("connect.config_ready",
                "server_id=" + id + " " + host + " config_bytes=" + std::to_string(config->conf.size()));
  logging::info("tunnel.connect.start", "server_id=" + id + " " + host + " " + lists);

  Prepared prep{platform::path_from_utf8(*engine), endpoint->host, nullptr, wiresock::profile_secrets(config->conf),
                nullptr};
  attempt.engaged = true;
  auto started = co_await env.runtime.blocking([&] { return prepare_tunnel(env, prep, *config, req, gen); });
  if (!started) {
    if (!generation_current(env.slot, gen)) co_return overtaken(env, gen, id, "connect.tunnel_start_failure");
    logging::error("connect.tunnel_start_failure", started.error());
    co_return fail(started.error());
  }

  logging::info("connect.wait_start", "server_id=" + id);
  WaitEnd waited = co_await wait_for_exit(env, prep, gen);
  if (waited.failure) {
    logging::error("connect.wait_failure", *waited.failure);
    emit_error();
    co_return fail(*waited.failure);
  }

  // Confirm: the engine must say the tunnel is up before "connected" is announced.
  if (!waited.gone) {
    auto state = co_await env.runtime.blocking([&] { return query_tunnel_state(env.record); });
    if (state != TunnelState::connected) {
      logging::error("connect.state_mismatch", "server_id=" + id + " state=" + state_log(state));
      co_await env.runtime.blocking([&] { reset_within(env.record, env.slot); });
      emit_error();
      co_return fail(kMsgNoRoute);
    }
    // Checked and announced under the slot's lock: a stop takes that lock first, so
    // it either comes after this "connected" (and says so itself) or is seen here.
    if (speak_if_current(env.slot, gen, [&](ConnectSlot& s) {
          s.watched = req;
          logging::info("connect.success", "server_id=" + id + " state=" + state_log(state));
          emit_tunnel_state(env.events, TunnelState::connected);
          env.tray.set_tray_status(true);
        }))
      co_return std::string(state_json(TunnelState::connected));
  }
  // Overtaken during the wait: whatever this connect started goes (a stop made before
  // the engine's connect process began would not have caught it).
  co_await env.runtime.blocking([&] { reset_within(env.record, env.slot); });
  co_return overtaken(env, gen, id, "connect.wait_failure");
}

}  // namespace detail

using detail::Attempt;
using detail::overtaken;
using detail::run_connect;

Task<Result<std::string>> connect(ConnectEnv& env, ConnectRequest req, std::optional<FailoverReport>* failover) {
  // A line break in either list would become a line of its own in the profile (a
  // second [Peer] that sends everything through the tunnel) and in the log.
  for (auto [field, value, message] : {std::tuple{"gameApps", &req.apps, kMsgAppsControl},
                                       std::tuple{"routeDomains", &req.domains, kMsgDomainsControl}}) {
    if (!text::has_control_chars(*value)) continue;
    logging::error("connect.input_refused", std::string("field=") + field);
    co_return fail(message);
  }

  // The latest connect wins: it ends the generation of any earlier one (and its watch).
  const std::uint64_t gen = next_generation(env.slot, /*for_connect=*/true);
  if (!co_await take_turn(env.slot, gen))
    co_return overtaken(env, gen, id_text(req.server_id), "connect.tunnel_start_failure");
  Attempt first{.quiet = env.failover()};
  auto r = co_await run_connect(env, req, gen, first);
  // Only a failure with the engine at work sends "error", so the others need no word here.
  // A server deleted meanwhile is the user's word: the connect stops, nothing else is tried.
  if (!r && first.quiet && first.engaged && r.error() != kMsgNotRunning && r.error() != kMsgGone)
    r = co_await detail::fail_over(env, req, gen, first, std::move(r), failover);
  // Failed before its reset: the tunnel that was up still is, and is watched again. A
  // cancelled connect answers "disconnected": nothing to watch.
  std::optional<ConnectRequest> watch;
  if (!r) watch = still_watched(env.slot, gen);
  else if (*r == state_json(TunnelState::connected)) watch = std::move(req);
  if (!r && watch) logging::info("tunnel.watch.kept", "server_id=" + id_text(watch->server_id));
  // A failure after the reset took down whatever tunnel was up: the tray must not
  // keep saying "connected" for it.
  if (!r && !watch && first.engaged) speak_if_current(env.slot, gen, [&] { env.tray.set_tray_status(false); });
  if (watch)
    asio::co_spawn(env.runtime.pool(), watch_tunnel(env, std::move(*watch), gen), [](std::exception_ptr e) {
      if (e) log_unexpected("tunnel_watch", e);
    });
  co_return r;
}

Task<Result<std::string>> connect_again(ConnectEnv& env, const ConnectRequest& req, std::uint64_t gen, bool quiet) {
  const bool turn = co_await take_turn(env.slot, gen);
  if (!turn) co_return Result<std::string>(fail(kMsgNotRunning));
  Attempt attempt{.quiet = quiet};
  Result<std::string> r = co_await run_connect(env, req, gen, attempt);
  co_return r;
}

}  // namespace velkor::tunnel
