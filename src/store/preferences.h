#pragma once
// The user's preferences, kept in "preferences.json" apart from the session record.
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace velkor::store {

struct Preferences {
  bool auto_reconnect = true;       // bring a dropped tunnel back by itself
  bool ipv6_through_tunnel = true;  // ::/0 beside a server's 0.0.0.0/0, for the chosen programs
  bool failover = false;            // a failed connect tries the next best server once
  bool start_at_login = false;      // an autostart entry starts the program in the tray
  bool connect_on_start = false;    // started that way, connect the last selection
  bool kill_switch = false;         // the chosen programs are blocked while the tunnel is not up
  bool notifications = true;        // the tray tells of a drop, a give-up and a return

  bool operator==(const Preferences&) const = default;
};

// Each preference's key as the page and the file see it.
struct PreferenceKey {
  const char* key;
  bool Preferences::*field;
};
inline constexpr PreferenceKey kPreferenceKeys[] = {
    {"autoReconnect", &Preferences::auto_reconnect},
    {"ipv6ThroughTunnel", &Preferences::ipv6_through_tunnel},
    {"failover", &Preferences::failover},
    {"startAtLogin", &Preferences::start_at_login},
    {"connectOnStart", &Preferences::connect_on_start},
    {"killSwitch", &Preferences::kill_switch},
    {"notifications", &Preferences::notifications},
};

// {"autoReconnect": bool, ...} in the order of kPreferenceKeys.
json preferences_to_json(const Preferences& p);
// Nothing when the text is not a valid record; keys it does not know are skipped,
// keys it lacks keep their defaults.
std::optional<Preferences> preferences_from_text(std::string_view text);

// Reads "preferences.json"; defaults when it is missing, and when it cannot be read
// as a record it is first kept aside as "preferences.json.corrupt-{ms}".
Preferences load_preferences();
// Replaces "preferences.json" atomically, readable by the user only.
Result<void> save_preferences(const Preferences& p);

}  // namespace velkor::store
