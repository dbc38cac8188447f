#pragma once
// After sleep or a change of network, one look at the tunnel once things settled: a
// burst of changes (an adapter coming back brings several) gives one look, and the
// look waits for the network to stop changing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/system_watch.h"

namespace velkor::wake {

using Time = std::chrono::steady_clock::time_point;

// What the follower asks of the tunnel.
struct WakeTarget {
  // A tunnel is up under a watch (the look has something to look at).
  std::function<bool()> watched;
  // The watch asks the engine at once, and handles a drop in its own way.
  std::function<void()> check_now;
  // One line for the log.
  std::function<void(const std::string& key, const std::string& fields)> log = [](const std::string&, const std::string&) {};
};

// Pure: the caller passes the time, so tests run it on a clock of their own.
class WakeFollower {
 public:
  explicit WakeFollower(WakeTarget target, std::chrono::milliseconds settle = std::chrono::seconds(4));

  // A change arms (or pushes back) the look; going to sleep drops a pending one, since
  // the resume that follows arms it again.
  void on_change(platform::SystemChange change, Time now);
  // Looks when its time came, once. Answers when to call again; nothing while no look is pending.
  std::optional<Time> tick(Time now);

 private:
  WakeTarget target_;
  std::chrono::milliseconds settle_;
  std::optional<Time> due_;
  bool up_at_suspend_ = false;
  int changes_ = 0;  // in the burst that armed the pending look
};

const char* change_name(platform::SystemChange c);

}  // namespace velkor::wake
