// The IPv6 guard counted per peer: however many AllowedIPs lines say "all of IPv4",
// the peer gets one ::/0, never a second.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "support/data_dir.h"
#include "tunnel/profile.h"

namespace velkor::testing {
namespace {

// For each [Peer] section in order, how many AllowedIPs entries are ::/0.
std::vector<int> guards_per_peer(std::string_view profile) {
  std::vector<int> out;
  bool in_peer = false;
  for (auto line : text::lines(profile)) {
    auto t = text::trim(line);
    if (!t.empty() && t.front() == '[') {
      in_peer = text::iequals_ascii(t, "[peer]");
      if (in_peer) out.push_back(0);
      continue;
    }
    auto eq = t.find('=');
    if (!in_peer || eq == std::string_view::npos || !text::iequals_ascii(text::trim(t.substr(0, eq)), "allowedips"))
      continue;
    for (const auto& entry : text::split_list(t.substr(eq + 1), ',')) out.back() += entry == "::/0";
  }
  return out;
}

TEST(IPv6Guard, OnceInAPeerWhoseIPv4CoversEverything) {
  const auto resolver = [](std::string_view) -> Result<std::vector<platform::IpAddress>> {
    return std::vector<platform::IpAddress>{*platform::parse_ip_literal("93.184.216.34")};
  };
  struct Case {
    const char* name;
    std::string conf, domains;
    std::vector<int> want;  // ::/0 entries per peer
  } cases[] = {
      {"two lines, each all of IPv4", "[Peer]\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = 0.0.0.0/0\n", "", {1}},
      {"two lines with route addresses on both",
       "[Peer]\nAllowedIPs = 0.0.0.0/0, 10.0.0.0/8\nallowedips=0.0.0.0/0\n", "game.example", {1}},
      {"three lines, the first only part of IPv4",
       "[Peer]\nAllowedIPs = 10.0.0.0/8\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = 0.0.0.0/0\n", "", {1}},
      {"the same entry twice on one line", "[Peer]\nAllowedIPs = 0.0.0.0/0, 0.0.0.0/0\n", "", {1}},
      {"CRLF lines", "[Peer]\r\nAllowedIPs = 0.0.0.0/0\r\nAllowedIPs = 0.0.0.0/0\r\n", "", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataDir dirs;
    auto r = tunnel::build_profile(c.conf, "game.exe", c.domains, resolver);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(guards_per_peer(*r), c.want) << *r;
  }
  // Two peers that each take all of IPv4: never more than one guard in either.
  ScopedDataDir dirs;
  auto r = tunnel::build_profile(
      "[Peer]\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = 0.0.0.0/0\n[Peer]\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = 0.0.0.0/0\n",
      "game.exe", "", resolver);
  ASSERT_TRUE(r) << r.error();
  auto counts = guards_per_peer(*r);
  ASSERT_EQ(counts.size(), 2u) << *r;
  EXPECT_EQ(counts[0], 1) << *r;
  EXPECT_LE(counts[1], 1) << *r;
}

}  // namespace
}  // namespace velkor::testing
