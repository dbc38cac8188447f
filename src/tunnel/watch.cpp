#include "tunnel/watch.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "log/log.h"
#include "platform/clock.h"
#include "tunnel/reset.h"

namespace velkor::tunnel {
using namespace std::chrono_literals;

namespace {

// True once a look was asked from outside since `seen`, which then moves up to it.
bool look_asked(Guarded<ConnectSlot>& slot, std::uint64_t& seen) {
  auto s = slot.lock();
  if (s->checks_asked == seen) return false;
  seen = s->checks_asked;
  return true;
}

// Sleeps in short steps so that a stop ends the wait soon, and a look asked from outside
// (after sleep, a network change) ends it early; false once the generation ended.
Task<bool> pause(Guarded<ConnectSlot>& slot, std::uint64_t gen, std::chrono::milliseconds total,
                 std::uint64_t* asked = nullptr) {
  while (total > 0ms) {
    auto step = std::min<std::chrono::milliseconds>(total, 200ms);
    co_await Runtime::sleep(step);
    total -= step;
    if (!generation_current(slot, gen)) co_return false;
    if (asked && look_asked(slot, *asked)) break;
  }
  co_return generation_current(slot, gen);
}

// Asks until a drop: one "disconnected", two "error" in a row, or "connecting" for longer
// than a connect may take. Nothing once the generation ended.
Task<std::optional<TunnelState>> wait_for_drop(ConnectEnv& env, std::uint64_t gen) {
  int errors = 0;
  std::optional<std::chrono::steady_clock::time_point> connecting_since;
  std::uint64_t asked = env.slot.lock()->checks_asked;
  while (true) {
    if (!co_await pause(env.slot, gen, env.watch.interval, &asked)) co_return std::nullopt;
    auto state = co_await env.runtime.blocking([&] { return query_tunnel_state(env.record); });
    // An answer that arrives after a stop says nothing about the tunnel of now.
    if (!generation_current(env.slot, gen)) co_return std::nullopt;
    if (state == TunnelState::disconnected) co_return state;
    errors = state == TunnelState::error ? errors + 1 : 0;
    if (errors >= 2) co_return state;
    if (state != TunnelState::connecting) {
      connecting_since.reset();
    } else if (!connecting_since) {
      connecting_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - *connecting_since >= env.timings.wait) {
      co_return state;
    }
  }
}

// Why the watch stopped looking after the tunnel, for the page to keep until the next connect.
struct Loss {
  std::string message;
  int attempts = 0;
};

Loss lost_while_off(TunnelState seen) {
  const char* cause = seen == TunnelState::disconnected ? "موتور اتصال تونل را قطع‌شده گزارش کرد"
                      : seen == TunnelState::connecting ? "موتور اتصال بیش از زمان مقرر در حال اتصال ماند"
                                                        : "موتور اتصال به پرسش وضعیت پاسخ نداد";
  return {std::string("اتصال قطع شد: ") + cause + "؛ اتصال مجدد خودکار خاموش است.", 0};
}

Loss lost_after_tries(int tries, const std::string& last_error) {
  return {"اتصال مجدد پس از " + text::persian_digits(tries) + " تلاش برقرار نشد: " + last_error, tries};
}

// The tunnel is down for good: the one reset, then why ("tunnel-lost") and "disconnected"
// for the page and the tray.
Task<void> give_up(ConnectEnv& env, std::uint64_t gen, Loss loss) {
  if (!co_await take_turn(env.slot, gen)) co_return;
  {
    HeldTurn turn{env.slot};
    co_await env.runtime.blocking(
        [&] { disconnect_tunnel(env.record, env.slot, {}, ResetScope::within_connect); });
  }
  speak_if_current(env.slot, gen, [&] {
    env.events.emit("tunnel-lost", json{{"message", loss.message},
                                        {"at", platform::now_unix_ms()},
                                        {"attempts", loss.attempts}});
    emit_tunnel_state(env.events, TunnelState::disconnected);
    env.tray.set_tray_status(false);
  });
}

// The server's configuration was deleted: nothing to reconnect to.
Task<bool> gave_up_without_config(ConnectEnv& env, std::uint64_t gen, std::int64_t server_id, int attempts) {
  if (config_exists(env, server_id)) co_return false;
  logging::warn("tunnel.reconnect.gave_up", "reason=config_gone server_id=" + std::to_string(server_id));
  Loss loss{"اتصال قطع شد و کانفیگ این سرور حذف شده است؛ اتصال مجدد ممکن نیست.", attempts};
  co_await give_up(env, gen, std::move(loss));
  co_return true;
}

}  // namespace

Task<void> watch_tunnel(ConnectEnv env, ConnectRequest req, std::uint64_t gen) {
  const std::string id = std::to_string(req.server_id);
  while (true) {
    auto dropped = co_await wait_for_drop(env, gen);
    if (!dropped) co_return;
    logging::warn("tunnel.watch.drop", std::string("state=") + state_log(*dropped) + " server_id=" + id);
    if (!env.auto_reconnect()) {
      Loss loss = lost_while_off(*dropped);
      co_await give_up(env, gen, std::move(loss));
      co_return;
    }
    if (!speak_if_current(env.slot, gen, [&] {
          emit_tunnel_state(env.events, TunnelState::connecting);
          env.tray.set_tray_reconnecting();
        }))
      co_return;

    const int tries = std::min<int>(kReconnectTries, static_cast<int>(env.watch.backoff.size()));
    bool back = false;
    std::string last_error;
    for (int attempt = 1; attempt <= tries && !back; ++attempt) {
      if (co_await gave_up_without_config(env, gen, req.server_id, attempt - 1)) co_return;
      if (!speak_if_current(env.slot, gen, [&] {
            env.events.emit("tunnel-reconnect", json{{"attempt", attempt}, {"max", kReconnectTries}});
          }))
        co_return;
      if (!co_await pause(env.slot, gen, env.watch.backoff[attempt - 1])) co_return;
      if (co_await gave_up_without_config(env, gen, req.server_id, attempt - 1)) co_return;
      // Read before each try: the user may have turned reconnecting off during the wait.
      if (!env.auto_reconnect()) {
        logging::warn("tunnel.reconnect.gave_up", "reason=turned_off server_id=" + id);
        Loss loss{"اتصال قطع شد و اتصال مجدد خودکار خاموش شد.", attempt - 1};
        co_await give_up(env, gen, std::move(loss));
        co_return;
      }
      logging::info("tunnel.reconnect.attempt", "attempt=" + std::to_string(attempt) + " server_id=" + id);
      // A failed try says nothing while tries remain; the last one's failure is the give-up below.
      Result<std::string> r = co_await connect_again(env, req, gen, /*quiet=*/true);
      if (!generation_current(env.slot, gen)) co_return;
      if (r) {
        logging::info("tunnel.reconnect.success", "attempt=" + std::to_string(attempt) + " server_id=" + id);
        back = true;
      } else {
        last_error = r.error();
      }
    }
    if (!back) {
      logging::warn("tunnel.reconnect.gave_up", "reason=tries attempts=" + std::to_string(tries) + " server_id=" + id);
      Loss loss = lost_after_tries(tries, last_error);
      co_await give_up(env, gen, std::move(loss));
      co_return;
    }
  }
}

}  // namespace velkor::tunnel
