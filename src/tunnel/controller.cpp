#include "tunnel/controller.h"

#include <memory>
#include <optional>

#include "common/text.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tunnel/profile.h"
#include "wiresock/engine.h"

namespace velkor::tunnel {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kMsgGone = "این کانفیگ دیگر وجود ندارد";
const char* const kMsgNoEndpoint = "کانفیگ Endpoint معتبر ندارد";
const char* const kMsgNotRunning = "اتصالی در جریان نیست.";
const char* const kMsgTimeout = "برقراری اتصال در زمان مقرر کامل نشد؛ دوباره تلاش کنید.";
const char* const kMsgExitNoDetail = "برقراری اتصال ناموفق بود؛ دوباره تلاش کنید.";
const char* const kMsgNoRoute = "موتور اتصال مسیر را برقرار نکرد.";

std::string import_failure(const std::string& detail) {
  return detail.empty() ? "افزودن کانفیگ به موتور اتصال ناموفق بود."
                        : "افزودن کانفیگ به موتور اتصال ناموفق بود: " + detail;
}

std::string exit_failure(const std::string& detail) {
  return detail.empty() ? kMsgExitNoDetail : "برقراری اتصال ناموفق بود: " + detail;
}

std::string id_text(std::int64_t id) { return std::to_string(id); }

struct Prepared {
  fs::path cli;
  std::string host;
  platform::Process* process = nullptr;  // identity of the process this connect put in the slot
};

// What one look at the connect process found.
enum class Look { running, gone, succeeded, failed };

struct Observation {
  Look look = Look::running;
  std::string detail;
};

Observation look_at(Guarded<ConnectSlot>& slot, platform::Process* mine) {
  auto s = slot.lock();
  // Taken away by a reset (or replaced by another connect): this wait is over.
  if (!s->process || s->process.get() != mine) return {Look::gone, {}};
  auto st = s->process->try_wait();
  if (!st) return {Look::running, {}};
  std::string detail = wiresock::output_detail(s->process->stdout_text(), s->process->stderr_text());
  bool ok = st->code == 0 && !names_connect_failure(detail);
  return {ok ? Look::succeeded : Look::failed, std::move(detail)};
}

}  // namespace

bool names_connect_failure(std::string_view detail) {
  std::string lower = text::ascii_lower(detail);
  for (const char* phrase : {"failed to connect", "connection failed", "unable to connect"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

Task<Result<std::string>> connect(ConnectEnv& env, ConnectRequest req) {
  const std::string id = id_text(req.server_id);
  logging::info("connect.start", "server_id=" + id + " apps=" + req.apps + " domains=" + req.domains);

  auto engine = co_await env.ensure_engine();
  if (!engine) {
    logging::error("connect.engine_failure", engine.error());
    co_return fail(engine.error());
  }
  logging::info("connect.engine_ready", "path=" + *engine);

  std::optional<dev::DevConfig> config;
  {
    auto list = env.configs.lock();
    for (const auto& c : *list)
      if (c.id == req.server_id) {
        config = c;
        break;
      }
  }
  if (!config) {
    logging::error("connect.config_failure", kMsgGone);
    co_return fail(kMsgGone);
  }
  auto endpoint = dev::parse_endpoint(config->conf);
  if (!endpoint) {
    logging::error("connect.config_failure", kMsgNoEndpoint);
    co_return fail(kMsgNoEndpoint);
  }
  logging::info("connect.config_ready", "server_id=" + id + " endpoint=" + endpoint->host +
                                            " config_bytes=" + std::to_string(config->conf.size()));
  logging::info("tunnel.connect.start", "server_id=" + id + " endpoint=" + endpoint->host + " apps=" + req.apps +
                                            " domains=" + req.domains);

  // Reset, derive, import and start: engine commands and name lookups block, so
  // they run on the blocking pool. A failure here leaves the tunnel down (the reset
  // ran first) and sends no event.
  Prepared prep{fs::path(*engine), endpoint->host, nullptr};
  auto started = co_await env.runtime.blocking([&]() -> Result<void> {
    disconnect_tunnel(env.record, env.slot);

    auto profile = build_profile(config->conf, req.apps, req.domains);
    if (!profile) return fail(profile.error());
    auto path = write_profile(*profile);
    if (!path) return fail(path.error());

    auto imported = wiresock::run_engine_command({prep.cli, {"import", path->string()}}, wiresock::kImportTimeout);
    // The profile holds the private key: it never outlives the import.
    delete_profile(*path);
    if (!imported) return fail(imported.error());
    std::string detail = wiresock::output_detail(imported->out, imported->err);
    logging::info("tunnel.profile.import",
                  "status=" + wiresock::exit_status_text(imported->exit_code) + " detail=" + detail);
    if (imported->exit_code != 0) return fail(import_failure(detail));

    logging::info("tunnel.engine.connect_start", std::string("profile=") + wiresock::kProfileName);
    auto proc = platform::Process::start(prep.cli, std::vector<std::string>(std::begin(kConnectArgs), std::end(kConnectArgs)));
    if (!proc) return fail("اجرای موتور اتصال ناموفق بود: " + proc.error());
    prep.process = proc->get();
    env.slot.lock()->process = std::move(*proc);
    *env.record.lock() = TunnelRecord{platform::now_unix_ms(), req.server_id, prep.host};
    logging::info("tunnel.connect.prepared", "server_id=" + id);
    return {};
  });
  if (!started) {
    logging::error("connect.tunnel_start_failure", started.error());
    co_return fail(started.error());
  }

  logging::info("connect.wait_start", "server_id=" + id);
  const auto start = Clock::now();
  std::optional<std::string> wait_failure;
  while (true) {
    auto seen = look_at(env.slot, prep.process);
    if (seen.look == Look::gone) {
      wait_failure = kMsgNotRunning;
      break;
    }
    if (seen.look == Look::failed) {
      logging::error("tunnel.engine.connect_exit", "success=false detail=" + seen.detail);
      co_await env.runtime.blocking([&] { disconnect_tunnel(env.record, env.slot); });
      wait_failure = exit_failure(seen.detail);
      break;
    }
    if (seen.look == Look::succeeded) {
      logging::info("tunnel.engine.connect_exit", "success=true detail=" + seen.detail);
      break;
    }
    if (Clock::now() - start >= env.timings.wait) {
      logging::error("tunnel.engine.timeout", "timeout_ms=" + std::to_string(env.timings.wait.count()));
      co_await env.runtime.blocking([&] { disconnect_tunnel(env.record, env.slot); });
      wait_failure = kMsgTimeout;
      break;
    }
    co_await Runtime::sleep(env.timings.poll);
  }
  if (wait_failure) {
    logging::error("connect.wait_failure", *wait_failure);
    emit_tunnel_state(env.events, TunnelState::error);
    co_return fail(*wait_failure);
  }

  auto state = co_await env.runtime.blocking([&] { return query_tunnel_state(env.record); });
  if (state == TunnelState::connected) {
    logging::info("connect.success", "server_id=" + id + " state=" + state_log(state));
    emit_tunnel_state(env.events, TunnelState::connected);
    env.tray.set_tray_status(true);
    co_return std::string(state_json(TunnelState::connected));
  }
  logging::error("connect.state_mismatch", "server_id=" + id + " state=" + state_log(state));
  co_await env.runtime.blocking([&] { disconnect_tunnel(env.record, env.slot); });
  emit_tunnel_state(env.events, TunnelState::error);
  co_return fail(kMsgNoRoute);
}

}  // namespace velkor::tunnel
