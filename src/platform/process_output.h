#pragma once
// What a child wrote to one pipe, kept in the very string that is handed out: the
// reader thread reads straight into its spare room, so a large output is neither
// kept in pieces and joined nor copied again on the way out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velkor::platform::detail {

// Faulting in a large output 4 KiB at a time costs more than reading it: ask for huge
// pages on the big block (the kernel uses them where it can, else nothing changes).
inline void prefer_huge_pages(char* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

class ProcessOutput {
 public:
  // Room for the next read past what is kept, at least a few pages. Reader thread
  // only; the room stays valid until the next call.
  std::pair<char*, std::size_t> room() {
    std::lock_guard g(m_);
    if (data_.size() - kept_ < kMinRoom) {
      std::size_t want = kept_ + std::max(kMinRoom, std::min(kept_, kMaxStep));
      // Few, large steps: a step copies what is kept, while room reserved and not yet
      // read into costs address space only, never memory.
      if (want > data_.capacity()) {
        data_.reserve(kept_ < (1u << 20) ? std::max<std::size_t>(want, 1u << 20)
                      : kept_ < (64u << 20) ? std::max<std::size_t>(want, 64u << 20)
                                            : want * 4);
        if (data_.capacity() >= (64u << 20)) prefer_huge_pages(data_.data(), data_.capacity());
      }
      data_.resize(want);
    }
    return {data_.data() + kept_, data_.size() - kept_};
  }
  void commit(std::size_t n) {
    std::lock_guard g(m_);
    kept_ += n;
  }
  std::string copy() {
    std::lock_guard g(m_);
    return data_.substr(0, kept_);
  }
  // Only once the reader has stopped for good.
  std::string take() {
    std::lock_guard g(m_);
    data_.resize(kept_);
    kept_ = 0;
    return std::exchange(data_, std::string());
  }

 private:
  static constexpr std::size_t kMinRoom = 64u << 10;
  static constexpr std::size_t kMaxStep = 1u << 20;
  std::mutex m_;
  std::string data_;  // [0, kept_) is output; the rest is room being read into
  std::size_t kept_ = 0;
};

}  // namespace velkor::platform::detail
