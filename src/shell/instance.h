#pragma once
// One running copy per user: the first holds a lock and listens on a private channel;
// a later copy tells it to show its window and ends.
#include <functional>
#include <memory>

#include "common/result.h"

namespace velkor::shell {

class SingleInstance {
 public:
  enum class Role { primary, secondary };
  virtual ~SingleInstance() = default;
  virtual Role role() const = 0;
  // Primary only: runs on the main loop for every later start.
  virtual void on_second_start(std::function<void()> handler) = 0;
  // Primary only: another program (the installer) asks this copy to quit.
  virtual void on_quit_request(std::function<void()> handler) { (void)handler; }
  // Lets the next copy become primary (before a restart).
  virtual void release() = 0;
};

// Secondary: the running copy has been told (or could not be reached in time).
// The reason when the lock itself cannot be set up. Before init_platform() is fine:
// the second copy ends before it opens a display.
Result<std::unique_ptr<SingleInstance>> claim_single_instance();

}  // namespace velkor::shell
