#include "dev/config.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/text.h"
#include "dev/obfuscation.h"
#include "platform/files.h"
#include "store/data_folder.h"
#include "store/keep_aside.h"

namespace velkor::dev {
namespace fs = std::filesystem;

namespace {
fs::path configs_path() { return store::data_folder() / "dev-configs.json"; }

bool has_section(std::string_view conf, std::string_view header) {
  for (auto line : text::lines(conf))
    if (text::iequals_ascii(text::trim(line), header)) return true;
  return false;
}

// "+443" or "443" up to 65535; anything else is not a port.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  s = text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

std::optional<std::int64_t> largest_id(const std::vector<DevConfig>& list) {
  std::optional<std::int64_t> max;
  for (const auto& c : list)
    if (!max || c.id > *max) max = c.id;
  return max;
}
}  // namespace

bool find_key_value(std::string_view conf, std::string_view key) {
  for (auto line : text::lines(conf)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim(line.substr(0, eq)) == key && !text::trim(line.substr(eq + 1)).empty()) return true;
  }
  return false;
}

namespace {
// No host name or address holds a control character, a blank or "="; such a host could
// only smuggle text into the log and the page.
bool host_text(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const auto c = static_cast<unsigned char>(host[i]);
    if (c <= 0x20 || c == 0x7F || c == '=') return false;
    if (c == 0xC2 && i + 1 < host.size() && (static_cast<unsigned char>(host[i + 1]) & 0xE0) == 0x80) return false;
  }
  return true;
}
}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view conf) {
  for (auto line : text::lines(conf)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!text::iequals_ascii(text::trim(line.substr(0, eq)), "endpoint")) continue;
    std::string_view value = text::trim(line.substr(eq + 1));
    std::string_view host, port;
    if (!value.empty() && value.front() == '[') {
      auto rest = value.substr(1);
      auto at = rest.find("]:");
      if (at == std::string_view::npos) return std::nullopt;
      host = rest.substr(0, at);
      port = rest.substr(at + 2);
    } else {
      auto at = value.rfind(':');
      if (at == std::string_view::npos) return std::nullopt;
      host = value.substr(0, at);
      port = value.substr(at + 1);
    }
    auto p = parse_port(port);
    host = text::trim(host);
    if (!p || host.empty() || !host_text(host)) return std::nullopt;
    return Endpoint{std::string(host), *p};
  }
  return std::nullopt;
}

Result<void> validate_conf(std::string_view conf) {
  if (!has_section(conf, "[interface]")) return fail("کانفیگ بخش [Interface] ندارد");
  if (!has_section(conf, "[peer]")) return fail("کانفیگ بخش [Peer] ندارد");
  if (!find_key_value(conf, "PrivateKey")) return fail("کانفیگ PrivateKey ندارد");
  if (!find_key_value(conf, "PublicKey")) return fail("کانفیگ PublicKey ندارد");
  if (!parse_endpoint(conf)) return fail("کانفیگ Endpoint معتبر ندارد");
  return check_obfuscation(conf);
}

json config_to_json(const DevConfig& c) {
  json o = json::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["country"] = c.country;
  o["conf"] = c.conf;
  return o;
}

std::string configs_to_text(const ConfigList& list) {
  json arr = json::array();
  for (const auto& c : list) arr.push_back(config_to_json(c));
  auto top = largest_id(list);
  if (!list.last_id || (top && *top >= *list.last_id)) return dump_pretty(arr);
  json o = json::object();
  o["lastId"] = *list.last_id;
  o["configs"] = std::move(arr);
  return dump_pretty(o);
}

std::optional<ConfigList> configs_from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::nullopt;
  std::optional<std::int64_t> last;
  const json* records = &*parsed;
  if (parsed->is_object()) {
    auto it = parsed->find("configs");
    if (it == parsed->end()) return std::nullopt;
    records = &*it;
    if (auto l = parsed->find("lastId"); l != parsed->end()) {
      last = as_int64(*l);
      if (!last) return std::nullopt;
    }
  }
  if (!records->is_array()) return std::nullopt;
  ConfigList out;
  for (const auto& rec : *records) {
    if (!rec.is_object()) return std::nullopt;
    DevConfig c;
    bool has_id = false, has_name = false, has_conf = false;
    for (const auto& [key, v] : rec.items()) {
      if (key == "id") {
        auto n = as_int64(v);
        if (!n) return std::nullopt;
        c.id = *n;
        has_id = true;
      } else if (key == "name" || key == "country" || key == "conf") {
        if (!v.is_string()) return std::nullopt;
        (key == "name" ? c.name : key == "country" ? c.country : c.conf) = v.get<std::string>();
        has_name |= key == "name";
        has_conf |= key == "conf";
      }
    }
    if (!has_id || !has_name || !has_conf) return std::nullopt;
    out.push_back(std::move(c));
  }
  out.last_id = largest_id(out);
  if (last && (!out.last_id || *last > *out.last_id)) out.last_id = last;
  return out;
}

ConfigList load_dev_configs() {
  fs::path path = configs_path();
  auto text = platform::read_file(path);
  if (!text) {
    store::keep_aside_refused(path);
    return {};
  }
  auto list = configs_from_text(*text);
  if (!list) {
    store::keep_aside(path);
    return {};
  }
  return std::move(*list);
}

void save_dev_configs(const ConfigList& list) {
  (void)platform::write_file_atomic(configs_path(), configs_to_text(list));
}

Result<DevConfig> save_config(ConfigList& list, std::optional<std::int64_t> id,
                              std::string_view name, std::string_view country,
                              std::string_view conf) {
  if (auto v = validate_conf(conf); !v) return fail(v.error());
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail("نام سرور را وارد کنید");
  DevConfig rec;
  if (id) {
    rec.id = *id;
  } else {
    auto max = largest_id(list);
    if (list.last_id && (!max || *list.last_id > *max)) max = list.last_id;
    // A hand-edited file may hold the largest id there is; never wrap around.
    if (max == INT64_MAX) return fail("شناسهٔ تازه‌ای برای این سرور نماند");
    rec.id = max ? *max + 1 : 1;
  }
  rec.name = std::string(trimmed);
  rec.country = text::to_upper(text::trim(country));
  rec.conf = std::string(conf);
  auto it = std::find_if(list.begin(), list.end(), [&](const DevConfig& c) { return c.id == rec.id; });
  if (it != list.end()) *it = rec;
  else list.push_back(rec);
  if (!list.last_id || rec.id > *list.last_id) list.last_id = rec.id;
  save_dev_configs(list);
  return rec;
}

void delete_config(ConfigList& list, std::int64_t id) {
  std::erase_if(list, [&](const DevConfig& c) { return c.id == id; });
  save_dev_configs(list);
}

}  // namespace velkor::dev
