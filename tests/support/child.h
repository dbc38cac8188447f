#pragma once
// Runs a piece of a test in a forked child, for what the test process itself must
// not suffer: a resource limit, or a call that may never return.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace velkor::testing {

// The child's exit code (the function's result), or nothing when it did not end
// within `limit` (it is then killed) or died of a signal.
inline std::optional<int> run_in_child(const std::function<int()>& f,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(f());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(st)) return std::nullopt;
  return WEXITSTATUS(st);
}

}  // namespace velkor::testing
