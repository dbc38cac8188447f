#pragma once
// A value behind its own lock; the only way in is a scoped access.
#include <mutex>
#include <utility>

namespace velkor {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Access {
   public:
    Access(std::mutex& m, T& v) : lock_(m), v_(v) {}
    T& operator*() { return v_; }
    T* operator->() { return &v_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& v_;
  };

  Access lock() { return Access(mutex_, value_); }
  T copy() {
    std::lock_guard g(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace velkor
