#include "wake/follower.h"

namespace velkor::wake {

const char* change_name(platform::SystemChange c) {
  switch (c) {
    case platform::SystemChange::suspending: return "suspending";
    case platform::SystemChange::resumed: return "resumed";
    case platform::SystemChange::network: return "network";
  }
  return "unknown";
}

WakeFollower::WakeFollower(WakeTarget target, std::chrono::milliseconds settle)
    : target_(std::move(target)), settle_(settle) {}

void WakeFollower::on_change(platform::SystemChange change, Time now) {
  if (change == platform::SystemChange::suspending) {
    up_at_suspend_ = target_.watched();
    target_.log("wake.suspend", std::string("tunnel_up=") + (up_at_suspend_ ? "true" : "false"));
    due_.reset();
    changes_ = 0;
    return;
  }
  if (change == platform::SystemChange::resumed)
    target_.log("wake.resume", std::string("tunnel_up_at_suspend=") + (up_at_suspend_ ? "true" : "false"));
  due_ = now + settle_;
  ++changes_;
}

std::optional<Time> WakeFollower::tick(Time now) {
  if (!due_) return std::nullopt;
  if (now < *due_) return due_;
  due_.reset();
  const std::string changes = "changes=" + std::to_string(changes_);
  changes_ = 0;
  // Nothing to bring back: a tunnel the user stopped stays stopped.
  if (!target_.watched()) {
    target_.log("wake.settled", changes + " tunnel=none");
    return std::nullopt;
  }
  target_.log("wake.settled", changes + " tunnel=checked");
  target_.check_now();
  return std::nullopt;
}

}  // namespace velkor::wake
