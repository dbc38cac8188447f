#pragma once
// The user's preferences, kept in "preferences.json" apart from the session record.
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace velkor::store {

struct Preferences {
  bool auto_reconnect = true;  // bring a dropped tunnel back by itself

  bool operator==(const Preferences&) const = default;
};

// {"autoReconnect": bool}, as the page and the file see it.
json preferences_to_json(const Preferences& p);
// Nothing when the text is not a valid record; keys it does not know are skipped.
std::optional<Preferences> preferences_from_text(std::string_view text);

// Reads "preferences.json"; defaults when it is missing, and when it cannot be read
// as a record it is first kept aside as "preferences.json.corrupt-{ms}".
Preferences load_preferences();
// Replaces "preferences.json" atomically, readable by the user only.
Result<void> save_preferences(const Preferences& p);

}  // namespace velkor::store
