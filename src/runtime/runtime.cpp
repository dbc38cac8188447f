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
    logging::error("app.unexpected_error", "where=" + std::string(where) + " error=" + what);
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
  if (idle_ >= jobs_.size() || threads_.size() >= max_) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { work(); });
}

void BlockingPool::work() {
  std::unique_lock g(m_);
  for (;;) {
    ++idle_;
    wake_.wait(g, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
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
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard g(m_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard g(m_);
  return threads_.size();
}

}  // namespace velkor
