#pragma once
// One running copy per user: the first holds a lock and listens on a private socket;
// a later copy tells it to show its window and ends.
#include <functional>
#include <memory>
#include <string>

namespace velkor::shell {

class SingleInstance {
 public:
  enum class Role { primary, secondary };
  virtual ~SingleInstance() = default;
  virtual Role role() const = 0;
  // Primary only: runs on the main loop for every later start.
  virtual void on_second_start(std::function<void()> handler) = 0;
  // Lets the next copy become primary (before a restart).
  virtual void release() = 0;
};

// Secondary: the running copy has been told (or could not be reached in time).
// Nothing (with the reason) when the lock itself cannot be set up.
std::unique_ptr<SingleInstance> claim_single_instance(std::string& error);

}  // namespace velkor::shell
