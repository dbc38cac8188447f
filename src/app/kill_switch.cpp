#include "app/kill_switch.h"

#include "common/text.h"
#include "library/running.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "store/data_folder.h"

namespace velkor::app {
namespace fs = std::filesystem;
using killswitch::Phase;

namespace {

// Stands for the Windows firewall's named rules in tests: adding a name replaces its
// rule, removing an absent name succeeds, as INetFwRules does for this program's use
// (Item, then Remove). Each change is written through at once, so a test that kills
// the program sees what the firewall would still hold.
class FileFirewall final : public platform::Firewall {
 public:
  explicit FileFirewall(fs::path file) : file_(std::move(file)) {}
  Result<void> block(const std::string& name, const fs::path& program) override {
    std::lock_guard lock(m_);
    json rules = load();
    rules[name] = platform::path_utf8(program);
    return platform::write_file_atomic(file_, dump_pretty(rules));
  }
  Result<void> remove(const std::string& name) override {
    std::lock_guard lock(m_);
    json rules = load();
    rules.erase(name);
    return platform::write_file_atomic(file_, dump_pretty(rules));
  }

 private:
  json load() const {
    auto text = platform::read_file(file_);
    if (!text) return json::object();
    auto j = parse_json_strict(*text);
    return j && j->is_object() ? *j : json::object();
  }
  std::mutex m_;
  fs::path file_;
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

std::unique_ptr<platform::Firewall> firewall_for_run() {
  if (auto file = platform::environment_variable("VELKOR_TEST_FIREWALL_FILE"); file && !file->empty())
    return std::make_unique<FileFirewall>(platform::path_from_utf8(*file));
  return platform::system_firewall();
}

void KillSwitch::Sink::emit(const std::string& event, const json& payload) {
  if (event == "tunnel-state" && payload.is_string()) {
    const std::string state = payload.get<std::string>();
    bool changed = false;
    {
      std::lock_guard lock(owner_.m_);
      if (state == "connecting" && owner_.phase_ != Phase::stopped) {
        owner_.phase_ = Phase::connecting;
        changed = true;
      } else if (state == "connected") {
        owner_.phase_ = Phase::connected;
        changed = true;
      }
    }
    if (changed) owner_.post_reconcile();
  }
  inner_.emit(event, payload);
}

KillSwitch::KillSwitch(EventSink& events, Runtime& runtime, Guarded<store::Preferences>& preferences,
                       std::unique_ptr<platform::Firewall> firewall)
    : runtime_(runtime),
      preferences_(preferences),
      firewall_(std::move(firewall)),
      rules_(*firewall_, store::data_folder() / "killswitch.json"),
      sink_(*this, events) {
  std::error_code ec;
  if (!fs::exists(store::data_folder() / "killswitch.json", ec)) return;
  logging::warn("killswitch.left_rules", "removing the rules a run that ended abruptly left");
  if (auto r = rules_.clear(); !r) logging::warn("killswitch.left_rules_failed", r.error());
}

KillSwitch::~KillSwitch() {
  std::lock_guard gate(gate_->m);
  gate_->alive = false;
  std::lock_guard lock(apply_m_);
  if (auto r = rules_.clear(); !r) logging::warn("killswitch.quit_clear_failed", r.error());
}

void KillSwitch::learn(std::map<std::string, std::vector<fs::path>> paths) {
  std::lock_guard lock(m_);
  known_ = std::move(paths);
}

std::vector<killswitch::Program> KillSwitch::chosen() const {
  std::string apps;
  std::map<std::string, std::vector<fs::path>> known;
  {
    std::lock_guard lock(m_);
    apps = apps_;
    known = known_;
  }
  std::vector<killswitch::Program> out;
  auto running = platform::running_programs();
  auto seen = running ? library::running_choices(apps, *running) : std::vector<library::RunningChoice>{};
  for (const auto& entry : text::split_list(apps)) {
    killswitch::Program p{entry, {}};
    // A full path in the list stands for itself.
    const fs::path as_path = platform::path_from_utf8(entry);
    if (as_path.is_absolute()) p.paths.push_back(as_path);
    const std::string file = text::ascii_lower(platform::path_utf8(as_path.filename()));
    if (auto it = known.find(file); it != known.end()) p.paths.insert(p.paths.end(), it->second.begin(), it->second.end());
    for (const auto& r : seen)
      if (text::ascii_lower(r.name) == file) p.paths.insert(p.paths.end(), r.paths.begin(), r.paths.end());
    out.push_back(std::move(p));
  }
  return out;
}

KillSwitch::Outcome KillSwitch::reconcile() {
  std::lock_guard lock(apply_m_);
  Phase phase;
  {
    std::lock_guard l(m_);
    phase = phase_;
  }
  const bool on = preferences_.copy().kill_switch;
  // Off, up or stopped: nothing to find out about the programs.
  auto plan = on && (phase == Phase::connecting || phase == Phase::lost)
                  ? killswitch::plan_rules(phase, on, chosen())
                  : killswitch::plan_rules(phase, on, {});
  auto applied = rules_.apply(plan);
  return {std::move(applied), std::move(plan.not_covered)};
}

void KillSwitch::post_reconcile() {
  runtime_.blocking_pool().submit([this, gate = gate_] {
    std::lock_guard lock(gate->m);
    if (gate->alive) (void)reconcile();
  });
}

KillSwitch::Report KillSwitch::connecting(const std::string& apps) {
  {
    std::lock_guard lock(m_);
    apps_ = apps;
    phase_ = Phase::connecting;
  }
  Report r;
  r.on = preferences_.copy().kill_switch;
  auto done = reconcile();
  r.failures = std::move(done.applied.failures);
  r.not_covered = std::move(done.not_covered);
  if (r.on)
    logging::info("killswitch.connecting", "blocked=" + std::to_string(done.applied.blocked.size()) +
                                               " not_covered=" + joined(r.not_covered));
  return r;
}

void KillSwitch::connect_ended(bool up) {
  {
    std::lock_guard lock(m_);
    if (phase_ == Phase::stopped) return;  // a stop came first and cleared
    phase_ = up ? Phase::connected : Phase::lost;
  }
  (void)reconcile();
}

void KillSwitch::preference_changed() {
  // The rules' own lines name what the firewall refused.
  auto done = reconcile();
  logging::info("killswitch.preference", std::string("on=") + (preferences_.copy().kill_switch ? "true" : "false") +
                                             " blocked=" + std::to_string(done.applied.blocked.size()));
}

void KillSwitch::stopped() {
  {
    std::lock_guard lock(m_);
    phase_ = Phase::stopped;
  }
  (void)reconcile();
}

}  // namespace velkor::app
