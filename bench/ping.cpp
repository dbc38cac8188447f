// ping_host through velkor-headless: 200 calls at once against one call, and the loopback
// round-trip median against the system's ping, measured in the same run.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/headless_client.h"
#include "support/temp_dir.h"

using namespace velkor;
using namespace velkor::testing;
using clock_type = std::chrono::steady_clock;

static double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int main() {
  TempDir tmp;
  Headless h({.data_dir = tmp / "data", .env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"}, .path_prefix = {}});
  json args = {{"host", "127.0.0.1"}};
  h.call("ping_host", args);  // warm up

  std::vector<double> single;
  for (int i = 0; i < 20; ++i) {
    auto t0 = clock_type::now();
    h.call("ping_host", args);
    single.push_back(ms_since(t0));
  }
  double one = median(single);

  auto t0 = clock_type::now();
  std::vector<int> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(h.send("ping_host", args));
  int failed = 0;
  for (int id : ids) failed += !h.wait_reply(id).contains("ok");
  double all = ms_since(t0);

  std::vector<double> rtts;
  for (int i = 0; i < 100; ++i) {
    json r = h.call("ping_host", args);
    if (r.contains("ok")) rtts.push_back(r["ok"].get<double>());
  }
  h.close_and_wait();

  std::vector<double> sys;
  if (FILE* p = popen("ping -n -c 100 -i 0.01 127.0.0.1 2>/dev/null", "r")) {
    char line[512];
    while (fgets(line, sizeof line, p)) {
      if (const char* t = strstr(line, "time=")) sys.push_back(std::atof(t + 5));
    }
    pclose(p);
  }

  std::printf("ping_host, one call (median of 20)      : %8.2f ms\n", one);
  std::printf("ping_host, 200 calls at once (wall)     : %8.2f ms  (%d failed)\n", all, failed);
  std::printf("  ratio 200-at-once / one               : %8.2f x  (target < 3)\n", one > 0 ? all / one : 0);
  std::printf("loopback RTT median, 100 ping_host      : %8.2f ms  (whole ms, at least 1)\n", median(rtts));
  std::printf("loopback RTT median, ping -c 100 -i 0.01: %8.3f ms  (%zu replies)\n", median(sys), sys.size());
  return 0;
}
