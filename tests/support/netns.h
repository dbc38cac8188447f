#pragma once
// Linux only: runs a piece of a test inside a fresh network namespace of its own, where
// nothing outside the machine (and no other test) can be reached.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

namespace velkor::testing {

// Runs f in a child process inside a fresh network namespace with its loopback up.
// The child's answer comes back as text; nothing when no namespace can be made.
inline std::optional<std::string> in_netns(const std::function<std::string()>& f) {
  int p[2];
  if (pipe(p) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    auto say = [&](const std::string& s) {
      ssize_t w = write(p[1], s.data(), s.size());
      (void)w;
      _exit(0);
    };
    if (unshare(CLONE_NEWNET) != 0) {
      // Without root: a user namespace grants the rights inside its own network namespace.
      uid_t uid = getuid();
      gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) say(std::string("SKIP unshare: ") + strerror(errno));
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) say("SKIP lo");
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) say(std::string("SKIP lo up: ") + strerror(errno));
    close(s);
    say(f());
  }
  close(p[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (out.rfind("SKIP", 0) == 0 || out.empty()) {
    std::cerr << "network namespace unavailable: " << out << "\n";
    return std::nullopt;
  }
  return out;
}

}  // namespace velkor::testing
