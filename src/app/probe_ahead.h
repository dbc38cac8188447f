#pragma once
// The engine probe runs two outside programs (PowerShell and sc.exe on Windows, most of
// a second there), and the page's first `bootstrap` waits for it while the first screen
// is still a spinner. The window starts the probe as the page begins to load; the first
// answer asked for within `fresh_for` of the probe's end takes that result (waiting for
// it while it still runs). Every other caller probes anew, so a later `bootstrap`, a
// retry from the offline screen or a start without the page sees the engine as it is then.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/runtime.h"
#include "wiresock/engine.h"

namespace velkor::app {

class EngineProbeAhead {
 public:
  using Probe = std::function<wiresock::EngineStatus()>;
  explicit EngineProbeAhead(Probe probe = &wiresock::probe_engine,
                            std::chrono::milliseconds fresh_for = std::chrono::seconds(10));

  // Runs the probe on the blocking pool; calls after the first do nothing.
  void start(BlockingPool& pool);
  // The early probe's result, once, while it is fresh; otherwise a probe made now.
  wiresock::EngineStatus take();

 private:
  enum class Stage { idle, running, done, used };
  // Shared with the pool's job, which may end after this object (the pool outlives it).
  struct Slot {
    std::mutex m;
    std::condition_variable finished;
    Stage stage = Stage::idle;
    wiresock::EngineStatus result;
    std::chrono::steady_clock::time_point done_at;
  };
  Probe probe_;
  std::chrono::milliseconds fresh_for_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace velkor::app
