#pragma once
// Which programs the kill switch keeps off the network, for each state of the tunnel:
// a pure function, so every case is one row of a table.
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::killswitch {

enum class Phase {
  connecting,    // a connect or a reconnect try is under way
  connected,     // the tunnel is up
  lost,          // it dropped, or a connect failed, and the user did not stop it
  stopped,       // the user disconnected on purpose, or the program quits
};

// A chosen program and every full path it is known by (installed, or seen running).
struct Program {
  std::string name;
  std::vector<std::filesystem::path> paths;
};

struct Plan {
  std::vector<std::filesystem::path> block;  // each path once, in the chosen order
  std::vector<std::string> not_covered;      // chosen programs with no known path
};

// Off, up, or stopped by the user: nothing blocked. Otherwise every known path is, and
// the programs without one are named as not covered.
Plan plan_rules(Phase phase, bool enabled, const std::vector<Program>& chosen);

}  // namespace velkor::killswitch
