#pragma once
// The user's choices and sign-in token, kept in "session.json".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/json.h"

namespace velkor::store {

struct Settings {
  std::optional<std::string> token;
  std::optional<std::int64_t> last_game_id;
  std::vector<std::int64_t> last_app_ids;
  std::optional<std::int64_t> last_server_id;
  std::optional<std::string> custom_name;
  std::optional<std::string> custom_exe;
  bool launch_minimized_hint = true;
  // The server last picked for each game (game id 0: companion apps alone); server id 0
  // is "the best server" as measured when the game is picked again.
  std::map<std::int64_t, std::int64_t> server_by_game;

  bool operator==(const Settings&) const = default;
};

// The record with its keys in file order; the token as given (plain or sealed).
json settings_to_json(const Settings& s);
// Parses the file's object; nothing when the text is not a valid record.
std::optional<Settings> settings_from_text(std::string_view text);

// Reads "session.json" from the data folder; defaults on any problem. A file that
// exists but cannot be parsed is first kept aside as "session.json.corrupt-{ms}".
Settings load_settings();
// Writes "session.json" with the token protected; failures are ignored.
void save_settings(const Settings& s);
// Replaces the sign-in token and saves, both under the settings lock.
void store_token(Guarded<Settings>& settings, std::string token);

}  // namespace velkor::store
