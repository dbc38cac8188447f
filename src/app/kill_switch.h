#pragma once
// The kill switch per game (preference "killSwitch", off by default): while the tunnel
// is not up, the chosen programs are blocked in the system's firewall, so they never
// talk directly; the rules go once it is up, at a stop the user asked for and at quit.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/guarded.h"
#include "killswitch/rules.h"
#include "platform/firewall.h"
#include "runtime/runtime.h"
#include "store/preferences.h"

namespace velkor::app {

class KillSwitch {
 public:
  // Removes what a run that ended abruptly left (the marker in the data folder) first.
  KillSwitch(EventSink& events, Runtime& runtime, Guarded<store::Preferences>& preferences,
             std::unique_ptr<platform::Firewall> firewall);
  // The program quits: no rule outlives it.
  ~KillSwitch();
  KillSwitch(const KillSwitch&) = delete;
  KillSwitch& operator=(const KillSwitch&) = delete;

  // Full paths of programs by their lower-case file names (the installed-games look).
  void learn(std::map<std::string, std::vector<std::filesystem::path>> paths);

  struct Report {
    bool on = false;
    std::vector<std::string> not_covered;  // chosen programs with no known path
    std::vector<std::string> failures;     // what the firewall refused, one line each
  };
  // A connect begins (blocking): the chosen programs are blocked before the tunnel is reset.
  Report connecting(const std::string& apps);
  // The connect ended: up, or not (the rules stay until a stop or a later "connected").
  void connect_ended(bool up);
  // A stop the user asked for (blocking): every rule goes.
  void stopped();
  // The preference changed (blocking): turned off, every rule goes at once; turned on
  // while the tunnel is not up, the chosen programs are blocked at once.
  void preference_changed();

  // The tunnel's own events pass through here on their way out: a reconnect's
  // "connecting" blocks again, its "connected" unblocks.
  EventSink& events() { return sink_; }

 private:
  class Sink final : public EventSink {
   public:
    Sink(KillSwitch& owner, EventSink& inner) : owner_(owner), inner_(inner) {}
    void emit(const std::string& event, const json& payload) override;

   private:
    KillSwitch& owner_;
    EventSink& inner_;
  };

  struct Outcome {
    killswitch::Applied applied;
    std::vector<std::string> not_covered;
  };
  Outcome reconcile();
  std::vector<killswitch::Program> chosen() const;
  void post_reconcile();

  Runtime& runtime_;
  Guarded<store::Preferences>& preferences_;
  std::unique_ptr<platform::Firewall> firewall_;
  killswitch::Rules rules_;
  Sink sink_;
  std::mutex apply_m_;  // one reconcile at a time, each with the latest phase
  mutable std::mutex m_;
  killswitch::Phase phase_ = killswitch::Phase::stopped;
  std::string apps_;
  std::map<std::string, std::vector<std::filesystem::path>> known_;
  // Shared with the jobs posted for the tunnel's events: none runs once this is gone.
  struct Gate {
    std::mutex m;
    bool alive = true;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Test knob read by velkor-headless only: VELKOR_TEST_FIREWALL_FILE names a file that
// stands for the system firewall (a JSON record of rule name → program path), so tests
// can see the rules and kill the program between adding and removing them.
std::unique_ptr<platform::Firewall> firewall_for_run();

}  // namespace velkor::app
