#include "tunnel/slot.h"

#include <utility>

namespace velkor::tunnel {

namespace {

// Wakes every waiter, outside the lock (a wake only posts the waiter's resumption).
void wake_all(std::vector<std::function<void()>> waiters) {
  for (auto& wake : waiters) wake();
}

// Resumes when the turn is free or the generation ended, at once if it already is.
Task<void> until_turn_changes(Guarded<ConnectSlot>& slot, std::uint64_t generation) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> wake = [resume, work]() mutable {
          asio::post(work.get_executor(), [resume] { (*resume)(); });
          work.reset();
        };
        {
          auto s = slot.lock();
          if (s->generation == generation && s->busy) {
            s->waiters.push_back(std::move(wake));
            return;
          }
        }
        wake();
      },
      asio::use_awaitable);
}

}  // namespace

std::uint64_t next_generation(Guarded<ConnectSlot>& slot, bool for_connect) {
  std::vector<std::function<void()>> waiters;
  std::uint64_t gen = 0;
  {
    auto s = slot.lock();
    gen = ++s->generation;
    if (for_connect) s->last_connect = gen;
    waiters.swap(s->waiters);
  }
  wake_all(std::move(waiters));
  return gen;
}

bool cancelled_by_stop(Guarded<ConnectSlot>& slot, std::uint64_t generation) {
  auto s = slot.lock();
  return s->generation != generation && s->last_connect == generation;
}

std::uint64_t latest_connect(Guarded<ConnectSlot>& slot) { return slot.lock()->last_connect; }

std::optional<std::uint64_t> end_generation_for_stop(Guarded<ConnectSlot>& slot, std::uint64_t seen) {
  std::vector<std::function<void()>> waiters;
  std::uint64_t gen = 0;
  {
    auto s = slot.lock();
    if (s->last_connect != seen) return std::nullopt;
    gen = ++s->generation;
    waiters.swap(s->waiters);
  }
  wake_all(std::move(waiters));
  return gen;
}

bool generation_current(Guarded<ConnectSlot>& slot, std::uint64_t generation) {
  return slot.lock()->generation == generation;
}

Task<bool> take_turn(Guarded<ConnectSlot>& slot, std::uint64_t generation) {
  while (true) {
    {
      auto s = slot.lock();
      if (s->generation != generation) co_return false;
      if (!s->busy) {
        s->busy = true;
        co_return true;
      }
    }
    co_await until_turn_changes(slot, generation);
  }
}

void end_turn(Guarded<ConnectSlot>& slot) {
  std::vector<std::function<void()>> waiters;
  {
    auto s = slot.lock();
    s->busy = false;
    waiters.swap(s->waiters);
  }
  wake_all(std::move(waiters));
}

}  // namespace velkor::tunnel
