// The profile the engine receives for a server that takes all of IPv4: the chosen
// programs' IPv6 goes through the tunnel once (::/0 once in the peer), and not at all
// when the user turned that preference off.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "connect/rig.h"

namespace velkor::testing {
namespace {

// Two AllowedIPs lines, each all of IPv4.
const std::string kAllOfIPv4Twice =
    "[Interface]\nPrivateKey = c3RhbmQtaW4ga2V5IGZvciB0ZXN0cyBvbmx5\nAddress = 10.8.0.2/32\n\n"
    "[Peer]\nPublicKey = c3RhbmQtaW4gcGVlcg==\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 127.0.0.1:51820\n";

int guard_entries(const std::string& profile) {
  int n = 0;
  for (auto line : text::lines(profile)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !text::iequals_ascii(text::trim(line.substr(0, eq)), "allowedips")) continue;
    for (const auto& entry : text::split_list(line.substr(eq + 1), ',')) n += entry == "::/0";
  }
  return n;
}

TEST(IPv6Guard, TheEnginesProfileFollowsThePreference) {
  struct Row {
    const char* name;
    bool preference;
    int guards;
  } rows[] = {
      {"on: once, though two lines take all of IPv4", true, 1},
      {"off: none", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    const std::int64_t id = rig.save("Tehran", kAllOfIPv4Twice);
    auto set = rig.core->call("set_preferences", {{"ipv6ThroughTunnel", row.preference}});
    ASSERT_TRUE(set.contains("ok")) << set.dump();
    ASSERT_EQ(set["ok"]["ipv6ThroughTunnel"], row.preference);
    ASSERT_EQ(rig.connect(id).value("ok", json()), "connected");
    const std::string imported = read_text(rig.machine.state() / "profiles" / "velkor");
    EXPECT_EQ(guard_entries(imported), row.guards) << imported;
    EXPECT_NE(imported.find("AllowedApps = game.exe, launcher.exe"), std::string::npos) << imported;
    EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
    rig.expect_clean();
  }
}

}  // namespace
}  // namespace velkor::testing
