#include "tunnel/profile.h"

#include <optional>
#include <set>
#include <system_error>

#include "common/text.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/data_folder.h"
#include "wiresock/engine.h"

namespace velkor::tunnel {
namespace fs = std::filesystem;

namespace {
std::optional<std::string_view> line_key(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return text::trim(line.substr(0, eq));
}

bool key_is(std::string_view line, std::string_view lower_key) {
  auto k = line_key(line);
  return k && text::iequals_ascii(*k, lower_key);
}

bool is_header(std::string_view line) {
  auto t = text::trim(line);
  return !t.empty() && t.front() == '[';
}

bool is_peer(std::string_view line) { return text::iequals_ascii(text::trim(line), "[peer]"); }
}  // namespace

std::vector<std::string> resolve_route_addresses(std::string_view domains, const platform::Resolver& resolver) {
  std::set<std::string> found;  // byte-wise order, each text once
  for (std::string piece : text::split_list(domains, ',')) {
    if (piece.size() >= 2 && piece.compare(0, 2, "*.") == 0) piece.erase(0, 2);
    if (platform::parse_ip_literal(piece)) {
      found.insert(piece);
      continue;
    }
    auto r = resolver(piece);
    if (!r) {
      logging::warn("tunnel.route_domain_resolution_failure", "domain=" + piece + " error=" + r.error());
      continue;
    }
    for (const auto& a : *r) found.insert(a.text());
  }
  return {found.begin(), found.end()};
}

Result<std::string> build_profile(std::string_view conf, std::string_view apps, std::string_view domains,
                                  const platform::Resolver& resolver) {
  std::string working;
  auto app_list = text::trim(apps);
  if (app_list.empty()) {
    working = std::string(conf);
  } else {
    bool peer_seen = false;
    for (auto line : text::lines(conf)) {
      if (key_is(line, "allowedapps")) continue;
      working.append(line);
      working += '\n';
      if (!peer_seen && is_peer(line)) {
        peer_seen = true;
        working += "AllowedApps = ";
        working.append(app_list);
        working += '\n';
      }
    }
    if (!peer_seen) {
      logging::error("tunnel.config_validation_failure", kNoPeerMessage);
      return fail(kNoPeerMessage);
    }
  }

  std::string addresses;
  for (const auto& a : resolve_route_addresses(domains, resolver)) {
    if (!addresses.empty()) addresses += ", ";
    addresses += a;
  }
  if (addresses.empty()) return working;

  std::string out;
  bool in_peer = false, extended = false;
  for (auto line : text::lines(working)) {
    if (is_header(line)) {
      in_peer = is_peer(line);
    } else if (in_peer && key_is(line, "allowedips")) {
      auto eq = line.find('=');
      out.append(text::trim(line.substr(0, eq)));
      out += " = ";
      out.append(text::trim(line.substr(eq + 1)));
      out += ", ";
      out += addresses;
      out += '\n';
      extended = true;
      continue;
    }
    out.append(line);
    out += '\n';
  }
  if (!extended) {
    logging::error("tunnel.route_config_failure", kNoPeerMessage);
    return fail(kNoPeerMessage);
  }
  return out;
}

fs::path profile_path() { return store::data_folder() / (std::string(wiresock::kProfileName) + ".conf"); }

Result<fs::path> write_profile(std::string_view text) {
  fs::path path = profile_path();
  logging::info("tunnel.profile.write", "path=" + platform::path_utf8(path) + " config_bytes=" + std::to_string(text.size()));
  platform::create_private_folders(path.parent_path());
  // A fresh file, so whatever stood at the name (a link included) is not written through.
  std::error_code ec;
  fs::remove(path, ec);
  auto w = platform::write_private_file(path, text);
  if (!w) return fail("خطا در نوشتن کانفیگ: " + w.error());
  return path;
}

void delete_profile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace velkor::tunnel
