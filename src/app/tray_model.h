#pragma once
// What the tray shows for the tunnel: its state, icon, tooltip and menu, and the
// notification a change deserves. Fed by the core's tray reports and its events, so the
// window shell and the headless host show the same thing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace velkor::app {

enum class TrayState { down, connecting, reconnecting, connected };

struct TrayNotice {
  std::string kind;  // "drop", "gave_up", "reconnected", "kept_in_tray"
  std::string title;
  std::string body;
};

struct TrayEntry {
  std::string id;  // "show", "connect", "disconnect", "quit"
  std::string label;
};

class TrayModel {
 public:
  // Each returns the notice the change deserves, if any.
  std::optional<TrayNotice> set_connected(bool up);
  std::optional<TrayNotice> set_reconnecting();
  std::optional<TrayNotice> set_connecting();
  // Down, and why (a connect at start that gave up): the tooltip says it, and so does a notice.
  std::optional<TrayNotice> set_problem(const std::string& why);
  // A page event: "tunnel-state" and "tunnel-lost" move the tray as the reports do.
  std::optional<TrayNotice> on_event(const std::string& event, const json& payload);

  TrayState state() const { return state_; }
  const char* tooltip() const;
  // "connected", "connecting" (also while reconnecting) or "down".
  const char* icon() const;
  // Only what fits now: connecting from the tray when nothing is up, stopping otherwise.
  std::vector<TrayEntry> items() const;

 private:
  TrayState state_ = TrayState::down;
  std::optional<std::string> lost_;  // the give-up's cause, until its "disconnected"
  std::string problem_;              // the tooltip while down for a reason of its own
};

// The one-time word when closing the window leaves the program running.
TrayNotice kept_in_tray_notice();

// {"state": ..., "icon": ..., "items": [ids]}: the headless host's report.
json tray_report(const TrayModel& m);
json notice_report(const TrayNotice& n);

}  // namespace velkor::app
