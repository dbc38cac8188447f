#pragma once
// What the areas report through, implemented by the window shell and the headless host.
#include <string>

#include "common/json.h"

namespace velkor {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Pushes a named event ("tunnel-state", "setup-progress") to the page.
  virtual void emit(const std::string& event, const json& payload) = 0;
};

class TrayStatus {
 public:
  virtual ~TrayStatus() = default;
  // Tooltip for a connected or a disconnected tunnel; may be called from any thread.
  virtual void set_tray_status(bool connected) = 0;
  // Tooltip while a dropped tunnel is being brought back. Hosts with a tray say so; one
  // without a text of its own shows the tunnel as down, which it is meanwhile.
  virtual void set_tray_reconnecting() { set_tray_status(false); }
  // The tunnel is down and why (a connect at start that gave up); hosts without room
  // for the reason show it as down.
  virtual void set_tray_problem(const std::string& why) {
    (void)why;
    set_tray_status(false);
  }
  // A connect the core started itself (the tray's, the one at start) is under way.
  virtual void set_tray_connecting() {}
  // Shows, un-minimises and focuses the main window when there is one.
  virtual void show_main_window() = 0;
};

}  // namespace velkor
