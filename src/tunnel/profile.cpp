#include "tunnel/profile.h"

#include <algorithm>
#include <cstdint>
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

bool in_v4(const platform::IpAddress& a, std::uint32_t net, int bits) {
  std::uint32_t v = (std::uint32_t{a.bytes[0]} << 24) | (std::uint32_t{a.bytes[1]} << 16) |
                    (std::uint32_t{a.bytes[2]} << 8) | a.bytes[3];
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (v & mask) == net;
}

// An address a public server can have. IPv4: none of this network, private, shared
// (carrier-grade NAT), loopback, link-local, protocol assignments, documentation,
// benchmarking, multicast, reserved and broadcast. IPv6: global unicast (2000::/3)
// outside the documentation prefixes; everything else (loopback, unspecified, unique
// local, link-local, multicast, mapped IPv4) is not.
bool public_address(const platform::IpAddress& a) {
  if (a.v6) {
    const auto& b = a.bytes;
    if ((b[0] & 0xE0) != 0x20) return false;
    bool doc32 = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8;  // 2001:db8::/32
    bool doc20 = b[0] == 0x3F && b[1] == 0xFF && (b[2] & 0xF0) == 0;             // 3fff::/20
    return !doc32 && !doc20;
  }
  struct Net {
    std::uint32_t net;
    int bits;
  };
  static constexpr Net kNotPublic[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
      {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
  };
  for (const auto& n : kNotPublic)
    if (in_v4(a, n.net, n.bits)) return false;
  return true;
}

// An AllowedIPs value without its comment ("#" to the end of the line), trimmed.
std::string_view without_comment(std::string_view value) { return text::trim(value.substr(0, value.find('#'))); }

struct V4Range {
  std::uint64_t first, last;
};

// The IPv4 addresses an AllowedIPs entry names; none for IPv6, names and typos. The
// engine takes "10.1.2.3/8" as 10.0.0.0/8, so the host bits are dropped here too.
std::optional<V4Range> v4_range(std::string_view entry) {
  auto slash = entry.find('/');
  auto addr = platform::parse_ip_literal(text::trim(entry.substr(0, slash)));
  if (!addr || addr->v6) return std::nullopt;
  int bits = 32;
  if (slash != std::string_view::npos) {
    auto digits = text::trim(entry.substr(slash + 1));
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      bits = bits * 10 + (c - '0');
    }
    if (bits > 32) return std::nullopt;
  }
  std::uint64_t v = (std::uint64_t{addr->bytes[0]} << 24) | (std::uint64_t{addr->bytes[1]} << 16) |
                    (std::uint64_t{addr->bytes[2]} << 8) | addr->bytes[3];
  std::uint64_t size = std::uint64_t{1} << (32 - bits);
  std::uint64_t first = v & ~(size - 1);
  return V4Range{first, first + size - 1};
}

// Whether the ranges together hold every IPv4 address.
bool all_of_v4(std::vector<V4Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const V4Range& a, const V4Range& b) { return a.first < b.first; });
  std::uint64_t next = 0;  // the first address not yet held
  for (const auto& r : ranges) {
    if (r.first > next) return false;
    next = std::max(next, r.last + 1);
  }
  return next > 0xFFFF'FFFFu;
}

// Whether some [Peer] section routes IPv6 of its own: the user's choice, left as written.
bool peers_name_v6(std::string_view conf) {
  bool in_peer = false;
  for (auto line : text::lines(conf)) {
    if (is_header(line)) {
      in_peer = is_peer(line);
      continue;
    }
    if (!in_peer || !key_is(line, "allowedips")) continue;
    for (const auto& entry : text::split_list(without_comment(line.substr(line.find('=') + 1)), ','))
      if (entry.find(':') != std::string::npos) return true;
  }
  return false;
}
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
      logging::warn("tunnel.route_domain_resolution_failure",
                    logging::field("domain", piece) + " " + logging::field("error", r.error()));
      continue;
    }
    std::size_t kept = 0;
    for (const auto& a : *r) {
      if (!public_address(a)) {
        logging::warn("tunnel.route_domain_answer_dropped",
                      logging::field("domain", piece) + " " + logging::field("address", a.text()));
        continue;
      }
      found.insert(a.text());
      ++kept;
    }
    if (kept == 0)
      logging::warn("tunnel.route_domain_resolution_failure",
                    logging::field("domain", piece) + " " + logging::field("error", "no usable address"));
  }
  return {found.begin(), found.end()};
}

Result<std::string> build_profile(std::string_view conf, std::string_view apps, std::string_view domains,
                                  const platform::Resolver& resolver, const ProfileOptions& options) {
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
  // Only for chosen programs: a configuration used whole is the user's own routing.
  const bool guard_v6 = options.ipv6_with_ipv4 && !app_list.empty() && !peers_name_v6(working);
  if (addresses.empty() && !guard_v6) return working;

  std::string out;
  bool in_peer = false, extended = false;
  // The peer's IPv4 so far: ::/0 joins the line where it comes to cover all of IPv4,
  // once in each peer that does.
  std::vector<V4Range> peer_v4;
  bool guarded = false;
  for (auto line : text::lines(working)) {
    if (is_header(line)) {
      in_peer = is_peer(line);
      peer_v4.clear();
      guarded = false;
    } else if (in_peer && key_is(line, "allowedips")) {
      auto eq = line.find('=');
      auto rest = line.substr(eq + 1);
      auto value = without_comment(rest);
      auto hash = rest.find('#');
      auto comment = hash == std::string_view::npos ? std::string_view{} : text::trim(rest.substr(hash));
      std::string extra = addresses;
      if (guard_v6 && !guarded) {
        for (const auto& entry : text::split_list(value, ','))
          if (auto r = v4_range(entry)) peer_v4.push_back(*r);
        if (all_of_v4(peer_v4)) {
          extra = extra.empty() ? "::/0" : "::/0, " + extra;
          guarded = true;
        }
      }
      if (!extra.empty()) {
        out.append(text::trim(line.substr(0, eq)));
        out += " = ";
        out.append(value);
        if (!value.empty()) out += ", ";
        out += extra;
        if (!comment.empty()) {
          out += ' ';
          out.append(comment);
        }
        out += '\n';
        extended = true;
        continue;
      }
    }
    out.append(line);
    out += '\n';
  }
  if (!extended && addresses.empty()) return working;  // no peer covers all of IPv4
  if (!extended) {
    logging::error("tunnel.route_config_failure", kNoPeerMessage);
    return fail(kNoPeerMessage);
  }
  return out;
}

fs::path profile_path() { return store::data_folder() / (std::string(wiresock::kProfileName) + ".conf"); }

Result<fs::path> write_profile(std::string_view text) {
  fs::path path = profile_path();
  logging::info("tunnel.profile.write",
                logging::field("path", platform::path_utf8(path)) + " config_bytes=" + std::to_string(text.size()));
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
