#pragma once
// The tunnel profile handed to the engine: the server's configuration limited to the
// chosen programs, with the route domains' addresses added to AllowedIPs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/resolver.h"

namespace velkor::tunnel {

inline constexpr const char* kNoPeerMessage =
    "کانفیگ سرور بخش [Peer] ندارد؛ برای جلوگیری از عبور کل ترافیک سیستم، اتصال انجام نشد.";

// Distinct addresses of the route list, byte-wise sorted. Addresses written in the list
// are kept as they are; a looked-up answer that no public server can have (loopback,
// private, link-local, shared, multicast, reserved: what a tampered resolver hands out)
// is logged and dropped. Names left without an answer are logged and left out.
std::vector<std::string> resolve_route_addresses(std::string_view domains,
                                                 const platform::Resolver& resolver = platform::system_resolver());

struct ProfileOptions {
  // When a peer's networks together cover all of IPv4 (0.0.0.0/0, or 0.0.0.0/1 with
  // 128.0.0.0/1, ...) and no peer names IPv6, the chosen programs' IPv6 goes through
  // that peer as well (::/0, once), so none of it leaks around.
  bool ipv6_with_ipv4 = true;
};

// The profile text, or kNoPeerMessage when the result would let all traffic through.
Result<std::string> build_profile(std::string_view conf, std::string_view apps, std::string_view domains,
                                  const platform::Resolver& resolver = platform::system_resolver(),
                                  const ProfileOptions& options = {});

// "velkor.conf" in the data folder.
std::filesystem::path profile_path();
// Writes the profile user-only; the file holds the private key, so delete_profile
// it right after the import, whatever the import's outcome.
Result<std::filesystem::path> write_profile(std::string_view text);
void delete_profile(const std::filesystem::path& path);

}  // namespace velkor::tunnel
