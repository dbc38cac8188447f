#pragma once
// Stored server configurations (WireGuard texts the user pasted) and the two
// text rules other areas reuse: key lookup and the Endpoint line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace velkor::dev {

struct DevConfig {
  std::int64_t id = 0;
  std::string name;
  std::string country;
  std::string conf;

  bool operator==(const DevConfig&) const = default;
};

// The stored list, and the largest id it ever gave: an id is never handed out twice, so
// nothing that still names a deleted server (a running tunnel, the last choice) can
// come to mean another one.
struct ConfigList : std::vector<DevConfig> {
  using std::vector<DevConfig>::vector;
  ConfigList(std::vector<DevConfig> items, std::optional<std::int64_t> last = std::nullopt)
      : std::vector<DevConfig>(std::move(items)), last_id(last) {}
  std::optional<std::int64_t> last_id;

  bool operator==(const ConfigList&) const = default;
};

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// True when some line's key (before its first "=", trimmed) equals key and its
// value (after the "=", trimmed) is not empty.
bool find_key_value(std::string_view conf, std::string_view key);
// Host and port of the first Endpoint line, or nothing; also nothing when the host holds
// a control character, a blank or "=", which no host name or address has.
std::optional<Endpoint> parse_endpoint(std::string_view conf);
// The five checks of a configuration text, then its obfuscation values; the first
// failure's message.
Result<void> validate_conf(std::string_view conf);

json config_to_json(const DevConfig& c);
// The file's array; once the largest id given is no longer in the list, the object
// {"lastId": n, "configs": [...]} that remembers it.
std::string configs_to_text(const ConfigList& list);
// Either form; nothing when the text is not a valid list.
std::optional<ConfigList> configs_from_text(std::string_view text);

// Reads "dev-configs.json"; an empty list on any problem (an unreadable file is kept aside).
ConfigList load_dev_configs();
void save_dev_configs(const ConfigList& list);

// dev_save_config on a locked list: validates, assigns the id (one past the largest
// ever given), replaces or appends, saves; returns the stored record.
Result<DevConfig> save_config(ConfigList& list, std::optional<std::int64_t> id,
                              std::string_view name, std::string_view country,
                              std::string_view conf);
// Removes every record with the id and saves, even when nothing was removed.
void delete_config(ConfigList& list, std::int64_t id);

}  // namespace velkor::dev
