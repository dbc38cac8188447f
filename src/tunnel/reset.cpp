#include "tunnel/reset.h"

#include <string>
#include <thread>

#include "common/text.h"
#include "log/log.h"
#include "wiresock/engine.h"

namespace velkor::tunnel {

TunnelState state_from_status_output(std::string_view out, std::string_view err) {
  std::string all = text::utf8_lossy(out);
  all += '\n';
  all += text::utf8_lossy(err);
  std::string words;
  for (char c : all) {
    if (c >= 'A' && c <= 'Z') words += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) words += c;
  }
  auto has = [&](const char* w) { return words.find(w) != std::string::npos; };
  // The negative words contain the positive ones, so they are tried first.
  if (has("notconnected") || has("disconnected") || has("disconnecting")) return TunnelState::disconnected;
  if (has("connecting") || has("establishing")) return TunnelState::connecting;
  if (has("connected")) return TunnelState::connected;
  return TunnelState::error;
}

TunnelState query_tunnel_state(Guarded<TunnelRecord>& record) {
  if (!record.lock()->since) return TunnelState::disconnected;
  auto cli = wiresock::locate_engine();
  if (!cli) return TunnelState::error;
  auto r = wiresock::run_engine_command({*cli, {"status"}}, wiresock::kStatusTimeout);
  if (!r || r->exit_code != 0) return TunnelState::error;
  return state_from_status_output(r->out, r->err);
}

namespace {
void run_logged(const std::filesystem::path& cli, std::vector<std::string> args, std::chrono::milliseconds timeout,
                const char* ok_key, const char* fail_key) {
  auto r = wiresock::run_engine_command({cli, std::move(args)}, timeout);
  if (!r) {
    logging::warn(fail_key, r.error());
    return;
  }
  logging::info(ok_key, "status=" + wiresock::exit_status_text(r->exit_code) +
                            " detail=" + wiresock::output_detail(r->out, r->err));
}
}  // namespace

std::uint64_t next_generation(Guarded<ConnectSlot>& slot) { return ++slot.lock()->generation; }

bool generation_current(Guarded<ConnectSlot>& slot, std::uint64_t generation) {
  return slot.lock()->generation == generation;
}

void disconnect_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot, const ResetTimings& timings,
                       ResetScope scope) {
  // First, so that a connect finishing while the engine goes down sees the stop.
  if (scope == ResetScope::ends_generation) next_generation(slot);
  logging::info("tunnel.disconnect.start");
  if (auto cli = wiresock::locate_engine()) {
    run_logged(*cli, {"disconnect"}, timings.disconnect_timeout, "tunnel.engine.disconnect",
               "tunnel.engine.disconnect_failure");
    run_logged(*cli, {"delete", wiresock::kProfileName}, timings.delete_timeout, "tunnel.engine.profile_delete",
               "tunnel.engine.profile_delete_failure");
  }
  {
    auto s = slot.lock();
    std::unique_ptr<platform::Process> proc = std::move(s->process);
    if (proc) {
      bool exited = false;
      for (int i = 0; i < timings.grace_polls; ++i) {
        if (proc->try_wait()) {
          exited = true;
          break;
        }
        if (i + 1 < timings.grace_polls) std::this_thread::sleep_for(timings.grace_interval);
      }
      if (!exited) proc->kill();
      proc->wait();
    }
  }
  *record.lock() = TunnelRecord{};
  logging::info("tunnel.disconnect.done");
}

void emit_tunnel_state(EventSink& events, TunnelState state) { events.emit("tunnel-state", state_json(state)); }

}  // namespace velkor::tunnel
