// run_engine_command on a child printing 50 MB, against cat of the same bytes and
// against the floor for keeping them: touching 50 MB of fresh memory (and the same with
// huge pages asked for, as the runner does for a large output). They are
// measured in turn over several rounds, so a busy machine slows them alike; the
// median and the best of each are printed side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_output.h"
#include "support/temp_dir.h"
#include "wiresock/engine.h"

using namespace velkor;
using clock_type = std::chrono::steady_clock;

namespace {

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct Figures {
  std::vector<double> ms;
  double median() const {
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double best() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
};

void print(const char* what, const Figures& f) {
  std::printf("%-42s: median %8.1f ms   best %8.1f ms\n", what, f.median(), f.best());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testing::TempDir tmp;
  const std::size_t size = 50u << 20;
  auto file = tmp / "payload.txt";
  {
    std::ofstream f(file, std::ios::binary);
    std::string line(1023, 'x');
    line += '\n';
    for (std::size_t i = 0; i < size / 1024; ++i) f << line;
  }
#ifdef _WIN32
  // No cat on Windows: the platform tests' child copies the file instead.
  const wiresock::EngineCommand print_all{VELKOR_TEST_CHILD, {"cat", file.string()}};
#else
  const wiresock::EngineCommand print_all{"/bin/cat", {file.string()}};
  const std::string plain_cat = "cat " + file.string() + " > /dev/null";
#endif
  (void)wiresock::run_engine_command(print_all, std::chrono::seconds(60));  // warm the page cache

  Figures runner, plain, touch, touch_huge;
  bool complete = true;
  std::string failure;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = clock_type::now();
    auto r = wiresock::run_engine_command(print_all, std::chrono::seconds(60));
    runner.ms.push_back(ms_since(t0));
    if (!r) failure = r.error();
    else if (r->out.size() != size || r->exit_code != 0) complete = false;
#ifndef _WIN32
    t0 = clock_type::now();
    if (std::system(plain_cat.c_str()) != 0) failure = "cat failed";
    plain.ms.push_back(ms_since(t0));
#endif
    // The floor on this machine: fresh memory for the 50 MB the runner must keep.
    t0 = clock_type::now();
    {
      std::string keep;
      keep.reserve(size);
      keep.append(size, 'x');
      touch.ms.push_back(ms_since(t0));
    }
    t0 = clock_type::now();
    {
      std::string keep;
      keep.reserve(size);
      platform::detail::prefer_huge_pages(keep.data(), keep.capacity());
      keep.append(size, 'x');
      touch_huge.ms.push_back(ms_since(t0));
    }
  }

  std::printf("%d rounds; output %s\n", rounds,
              !failure.empty() ? failure.c_str() : complete ? "complete" : "INCOMPLETE");
  print("run_engine_command, child printing 50 MB", runner);
#ifndef _WIN32
  print("cat of the same 50 MB to /dev/null", plain);
#endif
  print("touching 50 MB of fresh memory (floor)", touch);
  print("  the same, huge pages asked for", touch_huge);
  std::printf("%-42s: median %8.2f x   best %8.2f x   (target: at most 1.5)\n", "runner vs floor",
              touch.median() > 0 ? runner.median() / touch.median() : 0,
              touch.best() > 0 ? runner.best() / touch.best() : 0);
  std::printf("%-42s: median %8.2f x   best %8.2f x\n", "runner vs huge-page floor",
              touch_huge.median() > 0 ? runner.median() / touch_huge.median() : 0,
              touch_huge.best() > 0 ? runner.best() / touch_huge.best() : 0);
  return 0;
}
