#pragma once
// The page's update calls, one step at a time on the runtime's pool for blocking work:
// the check, the download (staged beside the program) and the install. The start-up
// check is one such step; its answer stands in for the page's first check while fresh.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "runtime/runtime.h"
#include "shell/update/updater.h"

namespace velkor::shell::update {

enum class Step { check, download, install, download_and_install };

// A check answers the offer (nothing when current); the other steps answer nothing.
using StepDone = std::function<void(Result<std::optional<Available>>)>;

class Session {
 public:
  Session(Updater& updater, BlockingPool& pool) : updater_(updater), pool_(pool) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the check the page makes first at boot (once, before the page loads).
  void prefetch_check();
  // Runs step; progress and done are called on a pool thread (done at once, on the
  // caller's thread, when another step is running). A check that arrives while the
  // start-up check runs waits for its answer instead.
  void run(Step step, ProgressFn progress, StepDone done);

  const Updater& updater() const { return updater_; }
  // The setup program took the update over (Windows): it quits this copy and starts the
  // new one, so this copy must not start itself again.
  bool handed_to_setup() const { return handed_to_setup_.load(); }

 private:
  using CheckResult = Result<std::optional<Available>>;
  CheckResult run_step(Step step, const ProgressFn& progress);
  void finish_prefetch(CheckResult r);
  CheckResult remember(CheckResult r);  // under m_

  Updater& updater_;
  BlockingPool& pool_;
  std::mutex m_;
  bool busy_ = false;                       // under m_
  std::optional<Available> available_;      // under m_: the last check's offer
  std::optional<Staged> staged_;            // under m_: downloaded, not installed
  std::atomic<bool> handed_to_setup_{false};
  bool prefetching_ = false;                // under m_
  StepDone waiting_check_;                  // under m_: the page's check during the prefetch
  struct Prefetched {
    CheckResult result;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Prefetched> prefetched_;    // under m_
};

}  // namespace velkor::shell::update
