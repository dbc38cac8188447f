#pragma once
// Outbound block rules for single programs in the system's firewall: what keeps a
// chosen game off the direct path while the tunnel is not up.
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace velkor::platform {

class Firewall {
 public:
  virtual ~Firewall() = default;
  // An enabled rule named `name` that blocks every outbound connection of the program
  // at `program` (a full path), on every profile; one of that name is replaced.
  virtual Result<void> block(const std::string& name, const std::filesystem::path& program) = 0;
  // Removes the rule named `name`; one that is not there counts as removed.
  virtual Result<void> remove(const std::string& name) = 0;
};

// Windows: the firewall's COM interface (INetFwPolicy2), which changes rules only for
// an elevated process: otherwise each call fails with the system's "access denied"
// text. Linux: none; each call fails saying so.
std::unique_ptr<Firewall> system_firewall();

}  // namespace velkor::platform
