#include "store/settings.h"

#include <filesystem>

#include "common/base64.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/protect.h"
#include "store/data_folder.h"
#include "store/keep_aside.h"

namespace velkor::store {
namespace fs = std::filesystem;

namespace {
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// Reads a nullable member; false when its type is wrong.
bool read_opt_int(const json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) return out = std::nullopt, true;
  auto n = as_int64(v);
  if (!n) return false;
  out = *n;
  return true;
}
bool read_opt_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) return out = std::nullopt, true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

fs::path session_path() { return data_folder() / "session.json"; }
}  // namespace

json settings_to_json(const Settings& s) {
  json o = json::object();
  o["token"] = opt(s.token);
  o["last_game_id"] = opt(s.last_game_id);
  o["last_app_ids"] = json::array();
  for (auto id : s.last_app_ids) o["last_app_ids"].push_back(id);
  o["last_server_id"] = opt(s.last_server_id);
  o["custom_name"] = opt(s.custom_name);
  o["custom_exe"] = opt(s.custom_exe);
  o["launch_minimized_hint"] = s.launch_minimized_hint;
  // Written once there is one: a file without it reads as before.
  if (!s.server_by_game.empty()) {
    o["server_by_game"] = json::object();
    for (const auto& [game, server] : s.server_by_game) o["server_by_game"][std::to_string(game)] = server;
  }
  return o;
}

std::optional<Settings> settings_from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Settings s;
  for (const auto& [key, v] : parsed->items()) {
    bool ok = true;
    if (key == "token") ok = read_opt_text(v, s.token);
    else if (key == "last_game_id") ok = read_opt_int(v, s.last_game_id);
    else if (key == "last_server_id") ok = read_opt_int(v, s.last_server_id);
    else if (key == "custom_name") ok = read_opt_text(v, s.custom_name);
    else if (key == "custom_exe") ok = read_opt_text(v, s.custom_exe);
    else if (key == "launch_minimized_hint") {
      ok = v.is_boolean();
      if (ok) s.launch_minimized_hint = v.get<bool>();
    } else if (key == "server_by_game") {
      // A convenience, not the record: an entry that does not read is dropped, not the file.
      if (v.is_object())
        for (const auto& [game, server] : v.items()) {
          auto g = as_int64(json::parse(game, nullptr, false));
          auto sv = as_int64(server);
          if (g && sv && *sv >= 0) s.server_by_game[*g] = *sv;
        }
    } else if (key == "last_app_ids") {
      ok = v.is_array();
      for (size_t i = 0; ok && i < v.size(); ++i) {
        auto n = as_int64(v[i]);
        ok = n.has_value();
        if (ok) s.last_app_ids.push_back(*n);
      }
    }
    if (!ok) return std::nullopt;
  }
  return s;
}

Settings load_settings() {
  fs::path path = session_path();
  auto text = platform::read_file(path);
  if (!text) {
    keep_aside_refused(path);
    return {};
  }
  auto s = settings_from_text(*text);
  if (!s) {
    keep_aside(path);
    return {};
  }
  // A sealed token is opened; a plain one found in the file is taken as it is
  // and sealed at the next save. A sealed one that does not open (its key lost or
  // damaged) is no token at all: sending the sealed text would only fail later.
  if (s->token) {
    auto bytes = base64_decode(*s->token);
    if (bytes && bytes->size() >= platform::kMinSealedBytes) {
      if (auto plain = platform::unprotect(*bytes)) {
        s->token = *plain;
      } else {
        s->token.reset();
        logging::warn("settings.token_unreadable",
                      "reason=the sealed token does not open with this user's key (token.key missing or damaged); "
                      "signed out");
      }
    }
  }
  return *s;
}

void save_settings(const Settings& s) {
  Settings out = s;
  if (out.token) {
    auto sealed = platform::protect(*out.token);
    // Never write the token in the clear; without protection it is not stored.
    out.token = sealed ? std::optional(base64_encode(*sealed)) : std::nullopt;
  }
  (void)platform::write_file_atomic(session_path(), dump_pretty(settings_to_json(out)));
}

void store_token(Guarded<Settings>& settings, std::string token) {
  auto s = settings.lock();
  s->token = std::move(token);
  save_settings(*s);
}

}  // namespace velkor::store
