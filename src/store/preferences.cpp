#include "store/preferences.h"

#include <filesystem>

#include "platform/files.h"
#include "store/data_folder.h"
#include "store/keep_aside.h"

namespace velkor::store {

namespace {
std::filesystem::path preferences_path() { return data_folder() / "preferences.json"; }
}  // namespace

json preferences_to_json(const Preferences& p) {
  json o = json::object();
  for (const auto& k : kPreferenceKeys) o[k.key] = p.*k.field;
  return o;
}

std::optional<Preferences> preferences_from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Preferences p;
  for (const auto& [key, v] : parsed->items()) {
    for (const auto& k : kPreferenceKeys) {
      if (key != k.key) continue;
      if (!v.is_boolean()) return std::nullopt;
      p.*k.field = v.get<bool>();
    }
  }
  return p;
}

Preferences load_preferences() {
  auto path = preferences_path();
  auto text = platform::read_file(path);
  if (!text) {
    keep_aside_refused(path);
    return {};
  }
  auto p = preferences_from_text(*text);
  if (!p) {
    keep_aside(path);
    return {};
  }
  return *p;
}

Result<void> save_preferences(const Preferences& p) {
  return platform::write_file_atomic(preferences_path(), dump_pretty(preferences_to_json(p)));
}

}  // namespace velkor::store
