#include "app/wake.h"

#include <asio/steady_timer.hpp>
#include <cstdlib>
#include <mutex>

#include "log/log.h"
#include "platform/paths.h"
#include "wake/follower.h"

namespace velkor::app {

struct Wake::Impl : std::enable_shared_from_this<Wake::Impl> {
  Impl(Context& ctx, std::chrono::milliseconds settle)
      : timer(ctx.runtime.pool()),
        follower(
            {[&ctx] { return ctx.state.connect_process.lock()->watched.has_value(); },
             [&ctx] { ++ctx.state.connect_process.lock()->checks_asked; },
             [](const std::string& key, const std::string& fields) { logging::info(key, fields); }},
            settle) {}

  // From the system watch's thread.
  void on_change(platform::SystemChange c) {
    std::lock_guard lock(m);
    if (stopped) return;
    follower.on_change(c, std::chrono::steady_clock::now());
    arm(follower.tick(std::chrono::steady_clock::now()));
  }

  // Under m.
  void arm(std::optional<wake::Time> at) {
    if (!at) return;
    timer.expires_at(*at);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) return;  // pushed back by a later change, or stopped
      std::lock_guard lock(self->m);
      if (self->stopped) return;
      self->arm(self->follower.tick(std::chrono::steady_clock::now()));
    });
  }

  std::mutex m;
  bool stopped = false;
  asio::steady_timer timer;
  wake::WakeFollower follower;
  std::unique_ptr<platform::SystemWatch> watch;
};

Wake::Wake(Context& ctx) : impl_(std::make_shared<Impl>(ctx, ctx.config.wake_settle)) {
  std::weak_ptr<Impl> weak = impl_;
  auto watch = platform::watch_system(
      [weak](platform::SystemChange c) {
        if (auto self = weak.lock()) self->on_change(c);
      },
      [](const std::string& why) { logging::info("wake.partial", why); });
  if (!watch) {
    logging::warn("wake.unavailable", watch.error());
    return;
  }
  std::lock_guard lock(impl_->m);
  impl_->watch = std::move(*watch);
}

Wake::~Wake() {
  std::unique_ptr<platform::SystemWatch> watch;
  {
    std::lock_guard lock(impl_->m);
    impl_->stopped = true;
    impl_->timer.cancel();
    watch = std::move(impl_->watch);
  }
  // Outside the lock: its thread may be waiting for it in on_change.
  watch.reset();
}

void apply_wake_test_knob(Config& config) {
  auto ms = platform::environment_variable("VELKOR_TEST_WAKE_SETTLE_MS");
  if (!ms) return;
  long v = std::strtol(ms->c_str(), nullptr, 10);
  if (v > 0) config.wake_settle = std::chrono::milliseconds(v);
}

}  // namespace velkor::app
