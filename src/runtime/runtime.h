#pragma once
// The asynchronous runtime: a small pool for tasks (and the I/O loop the echoes of the
// latency probes complete on) and a larger one for blocking work (engine commands,
// installers, the command lanes).
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkor {

// Logs an exception that reached a place with nobody left to answer (a pool thread, a
// detached task) instead of letting it vanish.
void log_unexpected(std::string_view where, std::exception_ptr error) noexcept;

template <class T>
using Task = asio::awaitable<T>;

// Threads for blocking work, made when a job finds none idle, up to a cap: a burst of
// engine commands gets its threads, a program that never waits makes none, and no start
// pays for many threads at once. A thread idle for `retire_after` ends, so a burst
// leaves nothing behind.
class BlockingPool {
 public:
  static constexpr std::chrono::milliseconds kRetireAfter{10'000};
  explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds retire_after = kRetireAfter)
      : max_(max_threads ? max_threads : 1), retire_after_(retire_after) {}
  ~BlockingPool() { join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);
  // Runs what was submitted, then ends the threads; jobs submitted later run on the caller.
  void join();
  // Threads alive now, idle or at work.
  std::size_t threads() const;

 private:
  void work();

  mutable std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable gone_;  // a thread ended
  std::deque<std::function<void()>> jobs_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_;
  std::chrono::milliseconds retire_after_;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 256,
                   std::chrono::milliseconds retire_after = BlockingPool::kRetireAfter)
      : pool_(workers), blocking_(blocking_threads, retire_after) {}
  ~Runtime() { join(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& pool() { return pool_; }
  BlockingPool& blocking_pool() { return blocking_; }

  // Runs a task on the task pool; done receives its result on a pool thread.
  template <class T, class Done>
  void spawn(Task<T> task, Done done) {
    asio::co_spawn(pool_, std::move(task),
                   [done = std::move(done)](std::exception_ptr e, T value) mutable {
                     if (e) log_unexpected("task", e);
                     done(std::move(value));
                   });
  }

  // Waits for the call on the blocking pool without holding a task thread; the task
  // resumes on its own executor. An exception of the call is rethrown in the task.
  template <class F>
  Task<std::invoke_result_t<F>> blocking(F f) {
    using R = std::invoke_result_t<F>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    Slot out{};
    std::exception_ptr error;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          blocking_.submit([&f, &out, &error, resume, work]() mutable {
            try {
              if constexpr (std::is_void_v<R>) {
                f();
                out = true;
              } else {
                out.emplace(f());
              }
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(work.get_executor(), [resume] { (*resume)(); });
            work.reset();
          });
        },
        asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out);
  }

  // A sleep that frees its thread while it waits.
  static Task<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  void join() {
    pool_.join();
    blocking_.join();
  }

 private:
  asio::thread_pool pool_;
  BlockingPool blocking_;
};

}  // namespace velkor
