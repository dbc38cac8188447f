#include "runtime/runtime.h"

#include <string>

#include "log/log.h"

namespace velkor {

void log_unexpected(std::string_view where, std::exception_ptr error) noexcept {
  try {
    std::string what = "unknown";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      // Not derived from std::exception: the type says nothing printable.
    }
    logging::error("app.unexpected_error", logging::field("where", where) + " " + logging::field("error", what));
  } catch (...) {
    // Out of memory while reporting: nothing is left to report with.
  }
}

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock g(m_);
  if (stopping_) {
    g.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  // A woken thread stays counted as idle until it takes a job, so compare with the
  // jobs still waiting: never fewer threads on the way than jobs.
  if (idle_ >= jobs_.size() || alive_ >= max_) {
    wake_.notify_one();
    return;
  }
  ++alive_;
  std::thread([this] { work(); }).detach();
}

void BlockingPool::work() {
  std::unique_lock g(m_);
  for (;;) {
    ++idle_;
    wake_.wait_for(g, retire_after_, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) break;  // idle for too long, or stopping with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    g.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; a stray one must not end the thread.
      log_unexpected("blocking_pool", std::current_exception());
    }
    g.lock();
  }
  --alive_;
  // Told once this thread is past every use of the pool: join may then free it.
  std::notify_all_at_thread_exit(gone_, std::move(g));
}

void BlockingPool::join() {
  std::unique_lock g(m_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(g, [this] { return alive_ == 0; });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard g(m_);
  return alive_;
}

}  // namespace velkor
