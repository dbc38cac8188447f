// run_engine_command on a child printing 50 MB, against cat of the same bytes and
// against the floor for keeping them: touching 50 MB of fresh memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "wiresock/engine.h"

using namespace velkor;
using clock_type = std::chrono::steady_clock;

static double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

int main() {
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
#endif
  (void)wiresock::run_engine_command(print_all, std::chrono::seconds(60));  // warm the page cache

  auto t0 = clock_type::now();
  auto r = wiresock::run_engine_command(print_all, std::chrono::seconds(60));
  double runner = ms_since(t0);
  bool complete = r && r->out.size() == size && r->exit_code == 0;

#ifndef _WIN32
  t0 = clock_type::now();
  int rc = std::system(("cat " + file.string() + " > /dev/null").c_str());
  double plain = ms_since(t0);
#endif

  // The floor on this machine: fresh memory for the 50 MB the runner must keep.
  t0 = clock_type::now();
  std::string keep;
  keep.reserve(size);
  keep.append(size, 'x');
  double touch = ms_since(t0);

  std::printf("run_engine_command, child printing 50 MB: %8.1f ms  (%s)\n", runner,
              complete ? "complete" : (r ? "INCOMPLETE" : r.error().c_str()));
#ifndef _WIN32
  std::printf("cat of the same 50 MB to /dev/null      : %8.1f ms  (rc %d)\n", plain, rc);
#endif
  std::printf("touching 50 MB of fresh memory (floor)   : %8.1f ms\n", touch);
  std::printf("  runner vs floor                       : %8.2f x  (target: at most 1.5)\n", touch > 0 ? runner / touch : 0);
  return 0;
}
