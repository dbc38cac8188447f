#include "shell/update/session.h"

#include <utility>

namespace velkor::shell::update {
namespace {

// How long the start-up check may stand in for the page's first one.
constexpr std::chrono::seconds kPrefetchFresh{60};

}  // namespace

void Session::prefetch_check() {
  {
    std::lock_guard g(m_);
    if (busy_) return;
    busy_ = prefetching_ = true;
  }
  pool_.submit([this] { finish_prefetch(updater_.check()); });
}

void Session::finish_prefetch(CheckResult r) {
  StepDone waiting;
  {
    std::lock_guard g(m_);
    busy_ = prefetching_ = false;
    if (waiting_check_) {
      waiting = std::move(waiting_check_);
      waiting_check_ = nullptr;
      r = remember(std::move(r));
    } else {
      prefetched_ = Prefetched{std::move(r), std::chrono::steady_clock::now()};
      return;
    }
  }
  waiting(std::move(r));
}

Session::CheckResult Session::remember(CheckResult r) {
  if (r) available_ = *r;
  return r;
}

void Session::run(Step step, ProgressFn progress, StepDone done) {
  std::optional<CheckResult> answer;
  {
    std::lock_guard g(m_);
    if (step == Step::check && prefetching_ && !waiting_check_) {
      waiting_check_ = std::move(done);
      return;
    }
    if (busy_) {
      answer = CheckResult(fail("به‌روزرسانی دیگری در جریان است"));
    } else if (step == Step::check) {
      // The start-up check answers the page's first one while it is fresh; any later
      // check asks the server again.
      auto early = std::exchange(prefetched_, std::nullopt);
      if (early && std::chrono::steady_clock::now() - early->at < kPrefetchFresh)
        answer = remember(std::move(early->result));
    }
    if (!answer) busy_ = true;
  }
  if (answer) return done(std::move(*answer));  // outside the lock: done may answer at once
  pool_.submit([this, step, progress = std::move(progress), done = std::move(done)] {
    auto r = run_step(step, progress);
    {
      std::lock_guard g(m_);
      busy_ = false;
    }
    done(std::move(r));
  });
}

Session::CheckResult Session::run_step(Step step, const ProgressFn& progress) {
  if (step == Step::check) {
    auto r = updater_.check();
    std::lock_guard g(m_);
    return remember(std::move(r));
  }
  if (step == Step::download || step == Step::download_and_install) {
    std::optional<Available> offer;
    {
      std::lock_guard g(m_);
      offer = available_;
    }
    if (!offer) return fail("به‌روزرسانی تازه‌ای پیدا نشده است");
    auto staged = updater_.download(*offer, progress);
    if (!staged) return fail(staged.error());
    std::lock_guard g(m_);
    staged_ = *staged;
  }
  if (step == Step::install || step == Step::download_and_install) {
    std::optional<Staged> staged;
    {
      std::lock_guard g(m_);
      staged = std::exchange(staged_, std::nullopt);
    }
    if (!staged) return fail("به‌روزرسانی هنوز دریافت نشده است");
    if (auto r = updater_.install(*staged); !r) return fail(r.error());
    if (updater_.settings().install_by_setup) handed_to_setup_ = true;
  }
  return std::optional<Available>{};
}

}  // namespace velkor::shell::update
