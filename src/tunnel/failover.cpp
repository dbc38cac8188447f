// Failover: a connect that failed with the engine at work moves to the best other
// server once. Which server is best is not decided here: the connect is handed the pick.
#include <chrono>
#include <utility>

#include "log/log.h"
#include "tunnel/connect_steps.h"

namespace velkor::tunnel::detail {

namespace {
using Clock = std::chrono::steady_clock;

// Takes the turn again in a generation that is already running, then one connect.
Task<Result<std::string>> connect_in_turn(ConnectEnv& env, const ConnectRequest& req, std::uint64_t gen,
                                          Attempt& attempt) {
  const bool turn = co_await take_turn(env.slot, gen);
  if (!turn) co_return overtaken(env, gen, id_text(req.server_id), "connect.failover");
  Result<std::string> r = co_await run_connect(env, req, gen, attempt);
  co_return r;
}

}  // namespace

// A connect that failed with the engine at work (its tunnel reset) tries the best
// other server once, in the same generation. The first failure's "error" goes out only
// when no other server is tried, or when the one tried fails without an event of its own.
Task<Result<std::string>> fail_over(ConnectEnv& env, ConnectRequest& req, std::uint64_t gen, const Attempt& first,
                                    Result<std::string> failed, std::optional<FailoverReport>* report) {
  const std::string id = id_text(req.server_id);
  auto report_first = [&] {
    if (first.errored) speak_if_current(env.slot, gen, [&] { emit_tunnel_state(env.events, TunnelState::error); });
  };
  // One limit over the whole pick, name lookups included; a stop ends it at once.
  auto next = co_await env.next_server(req.server_id, Clock::now() + env.timings.pick,
                                       [&slot = env.slot, gen] { return generation_current(slot, gen); });
  if (!generation_current(env.slot, gen)) co_return overtaken(env, gen, id, "connect.failover");
  if (!next) {
    logging::warn("connect.failover_none", "server_id=" + id);
    report_first();
    co_return failed;
  }
  logging::info("connect.failover", "from=" + id + " to=" + id_text(*next));
  ConnectRequest moved = req;
  moved.server_id = *next;
  Attempt second;
  auto again = co_await connect_in_turn(env, moved, gen, second);
  if (again && *again == state_json(TunnelState::connected)) {
    if (report) *report = FailoverReport{req.server_id, failed.error(), moved.server_id};
    req = std::move(moved);
    co_return again;
  }
  if (again) co_return again;  // cancelled by a stop: "disconnected"
  // Overtaken during the second try: answered as any overtaken connect, not with the
  // first server's failure.
  if (!generation_current(env.slot, gen)) co_return overtaken(env, gen, id, "connect.failover");
  logging::error("connect.failover_failure", again.error());
  if (!second.errored) report_first();
  co_return failed;
}

}  // namespace velkor::tunnel::detail
