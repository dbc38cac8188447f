#pragma once
// The asynchronous runtime: a small pool for tasks and a larger one for blocking
// work (ICMP waits, engine commands, installers), so many probes can run at once.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velkor {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 256)
      : pool_(workers), blocking_threads_(blocking_threads) {}
  ~Runtime() { join(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& pool() { return pool_; }
  // Made on first use: its many threads would otherwise slow every start.
  asio::thread_pool& blocking_pool() {
    std::call_once(blocking_once_,
                   [this] { blocking_ = std::make_unique<asio::thread_pool>(blocking_threads_); });
    return *blocking_;
  }

  // Runs a task on the task pool; done receives its result on a pool thread.
  template <class T, class Done>
  void spawn(Task<T> task, Done done) {
    asio::co_spawn(pool_, std::move(task),
                   [done = std::move(done)](std::exception_ptr e, T value) mutable {
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (...) {
                       }
                     }
                     done(std::move(value));
                   });
  }

  // Waits for the call on the blocking pool without holding a task thread.
  template <class F>
  Task<std::invoke_result_t<F>> blocking(F f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(
          blocking_pool(), [&]() -> Task<void> { f(); co_return; }, asio::use_awaitable);
    } else {
      std::optional<R> out;
      co_await asio::co_spawn(
          blocking_pool(), [&]() -> Task<void> { out.emplace(f()); co_return; }, asio::use_awaitable);
      co_return std::move(*out);
    }
  }

  // A sleep that frees its thread while it waits.
  static Task<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  void join() {
    pool_.join();
    std::call_once(blocking_once_, [] {});  // no pool may appear after this
    if (blocking_) blocking_->join();
  }

 private:
  asio::thread_pool pool_;
  std::size_t blocking_threads_;
  std::once_flag blocking_once_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace velkor
