#pragma once
// Benchmarks only: with the test hooks built in, VELKOR_TEST_MODE=1 and
// VELKOR_TEST_STARTUP_MARKS=1, each start-up step prints
// "velkor.mark step=NAME epoch_us=N" on stderr, so the window bench can show where the
// time before the first screen goes. Never written to the log; the product prints nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkor::shell {

inline bool startup_marks_on() {
#if VELKOR_TEST_HOOKS
  static const bool on = [] {
    const char* mode = std::getenv("VELKOR_TEST_MODE");
    const char* marks = std::getenv("VELKOR_TEST_STARTUP_MARKS");
    return mode && marks && std::strcmp(mode, "1") == 0 && std::strcmp(marks, "1") == 0;
  }();
  return on;
#else
  return false;
#endif
}

inline void startup_mark(const char* step) {
  if (!startup_marks_on()) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "velkor.mark step=%s epoch_us=%lld\n", step,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  std::fflush(stderr);
}

}  // namespace velkor::shell
