#include "killswitch/rules.h"

#include <algorithm>
#include <system_error>

#include "common/json.h"
#include "common/text.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velkor::killswitch {
namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string rule_name(const fs::path& program) {
  // Windows paths name one file in any case: one rule per file.
  return "Velkor kill switch: " + text::ascii_lower(platform::path_utf8(program));
}

Rules::Rules(platform::Firewall& firewall, fs::path marker) : firewall_(firewall), marker_(std::move(marker)) {}

Entries Rules::read_marker() const {
  Entries out;
  auto text = platform::read_file(marker_);
  if (!text) return out;
  auto j = parse_json_strict(*text);
  if (!j || !j->is_array()) {
    logging::warn("killswitch.marker_damaged", logging::field("path", platform::path_utf8(marker_)));
    return out;
  }
  for (const auto& e : *j)
    if (e.is_object() && e.contains("name") && e["name"].is_string())
      out.emplace_back(e["name"].get<std::string>(), e.value("path", std::string()));
  return out;
}

Result<void> Rules::write_marker(const Entries& rules) const {
  if (rules.empty()) {
    std::error_code ec;
    fs::remove(marker_, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  json arr = json::array();
  for (const auto& [name, path] : rules) arr.push_back({{"name", name}, {"path", path}});
  return platform::write_file_atomic(marker_, dump_pretty(arr));
}

Applied Rules::apply(const Plan& plan) {
  std::lock_guard lock(m_);
  Applied out;
  Entries held = read_marker();
  auto holds = [&](const std::string& name) {
    return std::any_of(held.begin(), held.end(), [&](const auto& e) { return e.first == name; });
  };
  for (const auto& path : plan.block) {
    const std::string name = rule_name(path);
    if (holds(name)) {
      out.blocked.push_back(path);
      continue;
    }
    // Named before it exists: a crash between the two leaves a name with no rule, which
    // the next start's removal takes as removed.
    held.emplace_back(name, platform::path_utf8(path));
    if (auto w = write_marker(held); !w) {
      held.pop_back();
      out.failures.push_back(platform::path_utf8(path) + ": " + w.error());
      continue;
    }
    if (auto r = firewall_.block(name, path); !r) {
      logging::warn("killswitch.block_failed", logging::field("path", platform::path_utf8(path)) + " " + logging::field("error", r.error()));
      out.failures.push_back(platform::path_utf8(path) + ": " + r.error());
      continue;  // it stays in the marker: a half-made rule is removed with the rest
    }
    logging::info("killswitch.blocked", logging::field("path", platform::path_utf8(path)));
    out.blocked.push_back(path);
  }
  Entries kept;
  for (const auto& e : held) {
    const bool wanted = std::any_of(plan.block.begin(), plan.block.end(), [&](const fs::path& p) { return rule_name(p) == e.first; });
    if (wanted) {
      kept.push_back(e);
      continue;
    }
    if (auto r = firewall_.remove(e.first); !r) {
      logging::warn("killswitch.remove_failed", logging::field("path", e.second) + " " + logging::field("error", r.error()));
      kept.push_back(e);
      continue;
    }
    logging::info("killswitch.removed", logging::field("path", e.second));
  }
  if (auto w = write_marker(kept); !w) logging::warn("killswitch.marker_failed", w.error());
  return out;
}

Result<void> Rules::clear() {
  std::lock_guard lock(m_);
  Entries left;
  std::string first_error;
  for (const auto& e : read_marker()) {
    if (auto r = firewall_.remove(e.first); !r) {
      left.push_back(e);
      if (first_error.empty()) first_error = r.error();
      continue;
    }
    logging::info("killswitch.removed", logging::field("path", e.second));
  }
  if (auto w = write_marker(left); !w) return w;
  if (!first_error.empty()) return fail(first_error);
  return {};
}

}  // namespace velkor::killswitch
