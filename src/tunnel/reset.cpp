#include "tunnel/reset.h"

#include <optional>
#include <string>
#include <thread>

#include "log/log.h"
#include "platform/files.h"
#include "store/data_folder.h"
#include "wiresock/engine.h"

namespace velkor::tunnel {

namespace {
std::filesystem::path mark_path() { return store::data_folder() / "tunnel.mark"; }

void run_logged(const std::filesystem::path& cli, std::vector<std::string> args, std::chrono::milliseconds timeout,
                const char* ok_key, const char* fail_key) {
  auto r = wiresock::run_engine_command({cli, std::move(args)}, timeout);
  if (!r) {
    logging::warn(fail_key, r.error());
    return;
  }
  logging::info(ok_key, logging::field("status", wiresock::exit_status_text(r->exit_code)) + " " +
                            logging::field("detail", wiresock::output_detail(r->out, r->err)));
}

// The engine's calls, then the connect process and the record. `stopped_in` is the
// generation a stop began: a connect begun after it owns what is in the slot by the time
// the engine has answered, and its process and record stay.
void reset_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot, const ResetTimings& timings,
                  std::optional<std::uint64_t> stopped_in) {
  logging::info("tunnel.disconnect.start");
  if (auto cli = wiresock::locate_engine()) {
    run_logged(*cli, {"disconnect"}, timings.disconnect_timeout, "tunnel.engine.disconnect",
               "tunnel.engine.disconnect_failure");
    run_logged(*cli, {"delete", wiresock::kProfileName}, timings.delete_timeout, "tunnel.engine.profile_delete",
               "tunnel.engine.profile_delete_failure");
  }
  {
    auto s = slot.lock();
    if (stopped_in && s->last_connect > *stopped_in) {
      logging::info("tunnel.disconnect.done", "kept=newer_connect");
      return;
    }
    s->watched.reset();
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
  std::error_code ec;
  std::filesystem::remove(mark_path(), ec);
  logging::info("tunnel.disconnect.done");
}
}  // namespace

void disconnect_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot, const ResetTimings& timings,
                       ResetScope scope) {
  // First, so that a connect finishing while the engine goes down sees the stop.
  std::optional<std::uint64_t> stopped_in;
  if (scope == ResetScope::ends_generation) stopped_in = next_generation(slot);
  reset_tunnel(record, slot, timings, stopped_in);
}

bool stop_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot, std::uint64_t seen,
                 const ResetTimings& timings) {
  auto stopped_in = end_generation_for_stop(slot, seen);
  if (!stopped_in) return false;
  reset_tunnel(record, slot, timings, stopped_in);
  return true;
}

void mark_tunnel(std::int64_t server_id) {
  if (auto w = platform::write_file_atomic(mark_path(), std::to_string(server_id)); !w)
    logging::warn("tunnel.mark_failure", w.error());
}

void reset_left_tunnel(Guarded<TunnelRecord>& record, Guarded<ConnectSlot>& slot) {
  std::error_code ec;
  if (record.lock()->since || !std::filesystem::exists(mark_path(), ec)) return;
  logging::warn("tunnel.unrecorded.reset", std::string("state=") + state_log(ask_engine_state()));
  disconnect_tunnel(record, slot, {}, ResetScope::within_connect);
}


}  // namespace velkor::tunnel
