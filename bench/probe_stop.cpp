// Probes to silent servers against a stop: velkor-headless in a fresh network namespace
// whose loopback ignores echo requests; 1,000 probe_host calls (four echoes, 1.5 s
// time-out each), then a disconnect. Prints how long the disconnect took to answer,
// how long the pass took and the host's threads before, during and after it. A second
// pass probes 300 names behind a name server that never answers (a mount namespace
// points resolv.conf at a loopback socket that reads nothing).
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.h"
#include "support/temp_dir.h"

using namespace velkor;
using namespace velkor::testing;
using clock_type = std::chrono::steady_clock;

namespace {

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

int threads_of(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

bool loopback_up() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  return ok;
}

// A name server on 127.0.0.1:53 that takes every question and answers none.
int dead_name_server(const std::filesystem::path& dir) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  auto conf = dir / "resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return -1;
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return -1;
  return s;
}

void pass(const char* title, const std::vector<std::string>& hosts, const std::filesystem::path& data) {
  Headless h({.data_dir = data, .env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/setup.exe"}, .path_prefix = {}});
  h.call("tunnel_status");  // started and idle
  const int idle = threads_of(h.pid());
  auto t0 = clock_type::now();
  std::vector<int> ids;
  for (const auto& host : hosts) ids.push_back(h.send("probe_host", {{"host", host}}));
  auto t_stop = clock_type::now();
  int stop = h.send("disconnect");
  json answer = h.wait_reply(stop, std::chrono::minutes(5));
  double stop_ms = ms_since(t_stop);
  const int during = threads_of(h.pid());
  int no_reply = 0, not_found = 0;
  for (int id : ids) {
    json r = h.wait_reply(id, std::chrono::minutes(5));
    no_reply += r.value("err", "") == "پاسخی دریافت نشد";
    not_found += r.value("err", "") == "نام سرور پیدا نشد";
  }
  double all_ms = ms_since(t0);
  const int after = threads_of(h.pid());
  std::this_thread::sleep_for(std::chrono::seconds(12));  // past the pool's idle retirement
  const int later = threads_of(h.pid());
  h.close_and_wait(std::chrono::minutes(2));
  std::printf("%s\n", title);
  std::printf("  disconnect answered after            : %8.2f ms  (%s)\n", stop_ms, answer.value("ok", json()).dump().c_str());
  std::printf("  the pass (every probe answered)      : %8.0f ms  (%d no reply, %d name not found)\n", all_ms, no_reply,
              not_found);
  std::printf("  host threads idle / during / after / 12 s later: %d / %d / %d / %d\n", idle, during, after, later);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::fflush(stdout);
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    std::printf("probe bench: no network namespace (%s)\n", std::strerror(errno));
    return 0;
  }
  if (!loopback_up()) {
    std::printf("probe bench: loopback cannot be brought up\n");
    return 0;
  }
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1";
  TempDir tmp;
  std::vector<std::string> silent;
  for (int i = 0; i < 1000; ++i) silent.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
  pass("1,000 silent servers (4 echoes, 1.5 s each), then disconnect:", silent, tmp / "data1");

  int dns = dead_name_server(tmp.path());
  if (dns < 0) {
    std::printf("names behind a dead name server: cannot set one up (%s)\n", std::strerror(errno));
    return 0;
  }
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("server-" + std::to_string(i) + ".example");
  pass("300 names behind a name server that never answers, then disconnect:", names, tmp / "data2");
  close(dns);
  return 0;
}
