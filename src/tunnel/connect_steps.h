#pragma once
// Inside tunnel/: the steps of one connect that the connect and its failover share.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "runtime/runtime.h"
#include "tunnel/controller.h"

namespace velkor::tunnel::detail {

// What the caller of one connect tells it and learns of it besides its answer.
struct Attempt {
  bool quiet = false;    // in: a failure sends no "error" (a reconnect try, a connect that may fail over)
  bool engaged = false;  // out: the engine worked on this server (the tunnel before it was reset)
  bool errored = false;  // out: the failure is one that sends "error" unless quiet
};

std::string id_text(std::int64_t id);

// A connect whose generation ended: "disconnected" when a stop cancelled it, else
// kMsgNotRunning, logged under key.
Result<std::string> overtaken(ConnectEnv& env, std::uint64_t gen, const std::string& id, const char* key);

// One connect, run while holding the turn.
Task<Result<std::string>> run_connect(ConnectEnv& env, const ConnectRequest& req, std::uint64_t gen, Attempt& attempt);

// After a first connect that failed with the engine at work: the best other server once,
// picked by env.next_server within env.timings.pick, in the same generation. On success
// req becomes the server that came up and report says which failed and why.
Task<Result<std::string>> fail_over(ConnectEnv& env, ConnectRequest& req, std::uint64_t gen, const Attempt& first,
                                    Result<std::string> failed, std::optional<FailoverReport>* report);

}  // namespace velkor::tunnel::detail
