#include "app/probe_ahead.h"

namespace velkor::app {

EngineProbeAhead::EngineProbeAhead(Probe probe, std::chrono::milliseconds fresh_for)
    : probe_(std::move(probe)), fresh_for_(fresh_for) {}

void EngineProbeAhead::start(BlockingPool& pool) {
  {
    std::lock_guard lock(slot_->m);
    if (slot_->stage != Stage::idle) return;
    slot_->stage = Stage::running;
  }
  pool.submit([slot = slot_, probe = probe_] {
    Stage stage = Stage::done;
    wiresock::EngineStatus s;
    try {
      s = probe();
    } catch (...) {
      log_unexpected("engine_probe_ahead", std::current_exception());
      stage = Stage::used;  // nothing to hand over: the first caller probes itself
    }
    {
      std::lock_guard lock(slot->m);
      slot->result = std::move(s);
      slot->done_at = std::chrono::steady_clock::now();
      slot->stage = stage;
    }
    slot->finished.notify_all();
  });
}

wiresock::EngineStatus EngineProbeAhead::take() {
  {
    std::unique_lock lock(slot_->m);
    slot_->finished.wait(lock, [this] { return slot_->stage != Stage::running; });
    if (slot_->stage == Stage::done) {
      slot_->stage = Stage::used;
      if (std::chrono::steady_clock::now() - slot_->done_at <= fresh_for_) return std::move(slot_->result);
    }
  }
  return probe_();
}

}  // namespace velkor::app
