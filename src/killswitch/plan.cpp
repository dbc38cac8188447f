#include "killswitch/plan.h"

#include <algorithm>

#include "common/text.h"
#include "platform/paths.h"

namespace velkor::killswitch {

Plan plan_rules(Phase phase, bool enabled, const std::vector<Program>& chosen) {
  Plan plan;
  if (!enabled || phase == Phase::connected || phase == Phase::stopped) return plan;
  // Windows paths name one file in any case.
  auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return text::iequals_ascii(platform::path_utf8(a), platform::path_utf8(b));
  };
  for (const auto& p : chosen) {
    if (p.paths.empty()) {
      if (std::find(plan.not_covered.begin(), plan.not_covered.end(), p.name) == plan.not_covered.end())
        plan.not_covered.push_back(p.name);
      continue;
    }
    for (const auto& path : p.paths)
      if (std::none_of(plan.block.begin(), plan.block.end(), [&](const auto& q) { return same(q, path); }))
        plan.block.push_back(path);
  }
  return plan;
}

}  // namespace velkor::killswitch
