#pragma once
// Runs a piece of a test apart from the test itself, for what the test process must
// not suffer: a resource limit (POSIX only), or a call that may never return.
#include <chrono>
#include <functional>
#include <optional>

#ifdef _WIN32
#include <future>
#include <memory>
#include <thread>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#endif

namespace velkor::testing {

// The function's result, or nothing when it did not end within `limit` or (POSIX)
// its child died of a signal.
// POSIX: in a forked child, killed at the limit. Windows has no fork: a thread of
// its own, left behind (detached) when it does not end in time.
inline std::optional<int> run_in_child(const std::function<int()>& f,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
#ifdef _WIN32
  auto result = std::make_shared<std::promise<int>>();
  auto done = result->get_future();
  std::thread([f, result] { result->set_value(f()); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return done.get();
#else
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
#endif
}

}  // namespace velkor::testing
