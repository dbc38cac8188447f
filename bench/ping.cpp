// ping_host through velkor-headless: 200 calls at once against one call, and the loopback
// round-trip median against the system's ping, measured in the same run.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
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

// In a fresh network namespace whose loopback ignores echo requests every probe waits its
// whole time-out, so 200 at once show whether the blocking pool runs them side by side.
static void waiting_probes() {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid != 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    std::printf("no-reply probes: no network namespace (%s)\n", std::strerror(errno));
    std::_Exit(0);
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  ioctl(s, SIOCGIFFLAGS, &ifr);
  ifr.ifr_flags |= IFF_UP;
  ioctl(s, SIOCSIFFLAGS, &ifr);
  close(s);
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1";

  TempDir tmp;
  Headless h({.data_dir = tmp / "data", .env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"}, .path_prefix = {}});
  json args = {{"host", "127.0.0.1"}, {"timeoutMs", 300}};
  auto t0 = clock_type::now();
  json one_reply = h.call("ping_host", args);
  double one = ms_since(t0);
  t0 = clock_type::now();
  std::vector<int> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(h.send("ping_host", args));
  int no_reply = 0;
  for (int id : ids) no_reply += h.wait_reply(id).value("err", "") == "پاسخی دریافت نشد";
  double all = ms_since(t0);
  h.close_and_wait();
  std::printf("no-reply probe (300 ms time-out), one     : %8.2f ms  (%s)\n", one, one_reply.dump().c_str());
  std::printf("no-reply probes, 200 at once (wall)       : %8.2f ms  (%d answered no reply)\n", all, no_reply);
  std::printf("  ratio 200-at-once / one                 : %8.2f x  (target < 3)\n", one > 0 ? all / one : 0);
  std::fflush(stdout);
  std::_Exit(0);
}

int main() {
  waiting_probes();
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
  std::printf("  ratio 200-at-once / one               : %8.2f x  (replies in microseconds: protocol cost)\n", one > 0 ? all / one : 0);
  std::printf("loopback RTT median, 100 ping_host      : %8.2f ms  (whole ms, at least 1)\n", median(rtts));
  std::printf("loopback RTT median, ping -c 100 -i 0.01: %8.3f ms  (%zu replies)\n", median(sys), sys.size());
  return 0;
}
