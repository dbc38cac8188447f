#pragma once
// The kill switch's firewall rules: what this program added is written to a marker in the
// data folder before it is added, so that the next start removes what a crashed run left.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "killswitch/plan.h"
#include "platform/firewall.h"

namespace velkor::killswitch {

struct Applied {
  std::vector<std::filesystem::path> blocked;  // paths with a rule in place now
  std::vector<std::string> failures;           // one line per path the firewall refused
};

// The rule's name for a path: one per program file, the same in every run.
std::string rule_name(const std::filesystem::path& program);

class Rules {
 public:
  // marker: "killswitch.json" in the data folder.
  Rules(platform::Firewall& firewall, std::filesystem::path marker);

  // Makes the rules this program holds exactly the plan's: missing ones are added (the
  // marker names each before the firewall has it), then the others are removed; the
  // marker goes with the last rule.
  Applied apply(const Plan& plan);
  // Removes every rule the marker names: at a start, what a run that ended abruptly
  // left; at a stop or at quit, this run's. A rule the firewall would not remove stays
  // in the marker for the next try.
  Result<void> clear();

 private:
  std::vector<std::pair<std::string, std::string>> read_marker() const;  // name, path
  Result<void> write_marker(const std::vector<std::pair<std::string, std::string>>& rules) const;

  std::mutex m_;
  platform::Firewall& firewall_;
  std::filesystem::path marker_;
};

}  // namespace velkor::killswitch
