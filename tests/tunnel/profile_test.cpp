// The tunnel profile: application pass, route addresses, address pass, the file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "log/log.h"
#include "support/data_dir.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "tunnel/profile.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;
using platform::IpAddress;

// Answers from a fixed table; any other name fails as an unknown host would.
platform::Resolver table_resolver(std::map<std::string, std::vector<std::string>> names,
                                  std::vector<std::string>* asked = nullptr) {
  return [names = std::move(names), asked](std::string_view host) -> Result<std::vector<IpAddress>> {
    if (asked) asked->emplace_back(host);
    auto it = names.find(std::string(host));
    if (it == names.end()) return fail("Name or service not known");
    std::vector<IpAddress> out;
    for (const auto& a : it->second) out.push_back(*platform::parse_ip_literal(a));
    return out;
  };
}

std::string log_text(const ScopedDataDir& d) {
  return fs::exists(d.data() / "logs/velkor.log") ? read_text(d.data() / "logs/velkor.log") : "";
}

const std::string kNoPeer = tunnel::kNoPeerMessage;

TEST(BuildProfile, Cases) {
  auto resolver = table_resolver({{"game.example", {"93.184.216.10", "2606:4700::1"}},
                                  {"cdn.example", {"93.184.216.9", "93.184.216.10"}},
                                  {"v6.example", {"2606:4700:0000:0000:0000:0000:0000:0002"}}});
  struct Case {
    const char* name;
    std::string conf, apps, domains;
    std::string expected;  // the profile, or the failure message
    bool ok = true;
  } cases[] = {
      {"old AllowedApps lines go, one new after [Peer]",
       "[Interface]\nAllowedApps = x.exe\nPrivateKey = k\n[Peer]\nallowedapps=y.exe\nAllowedIPs = 0.0.0.0/0\n",
       "  a.exe, b.exe ", "",
       "[Interface]\nPrivateKey = k\n[Peer]\nAllowedApps = a.exe, b.exe\nAllowedIPs = 0.0.0.0/0, ::/0\n"},
      {"blank application list keeps the text byte for byte",
       "[Interface]\r\nAllowedApps = x.exe\r\n[Peer]\r\nAllowedIPs = 0.0.0.0/0", " \t ", "",
       "[Interface]\r\nAllowedApps = x.exe\r\n[Peer]\r\nAllowedIPs = 0.0.0.0/0"},
      {"two peers: apps after the first only, AllowedIPs of both extended",
       "[Interface]\n[Peer]\nAllowedIPs = 10.0.0.0/8\n[Peer]\nAllowedIPs = 10.1.0.0/16\n", "a.exe", "192.0.2.7",
       "[Interface]\n[Peer]\nAllowedApps = a.exe\nAllowedIPs = 10.0.0.0/8, 192.0.2.7\n[Peer]\n"
       "AllowedIPs = 10.1.0.0/16, 192.0.2.7\n"},
      {"byte-wise order, key kept as written",
       "[peer]\nAllowedIPs = 0.0.0.0/0\n", "", "cdn.example",
       "[peer]\nAllowedIPs = 0.0.0.0/0, 93.184.216.10, 93.184.216.9\n"},
      {"lower-case key without blanks",
       "[PEER]  \nallowedips=10.0.0.0/8\n", "", "192.0.2.1",
       "[PEER]  \nallowedips = 10.0.0.0/8, 192.0.2.1\n"},
      {"wildcard, literal, empty piece, duplicate; IPv6 in canonical form",
       "[Peer]\nAllowedIPs = 0.0.0.0/0\n", "", "*.game.example, 93.184.216.10, , 93.184.216.10,v6.example",
       "[Peer]\nAllowedIPs = 0.0.0.0/0, 2606:4700::1, 2606:4700::2, 93.184.216.10\n"},
      {"all route domains fail: no address pass",
       "[Interface]\r\n[Peer]\r\nAllowedIPs = 10.0.0.0/8", "a.exe", "nowhere.example, 192.0.2.0/24",
       "[Interface]\n[Peer]\nAllowedApps = a.exe\nAllowedIPs = 10.0.0.0/8\n"},
      {"CRLF and a last line without LF become LF lines",
       "[Interface]\r\nPrivateKey = k\r\n[Peer]\r\nEndpoint = h:1", "a.exe", "",
       "[Interface]\nPrivateKey = k\n[Peer]\nAllowedApps = a.exe\nEndpoint = h:1\n"},
      {"header with blanks inside the brackets is not a peer", "[ Peer ]\nAllowedIPs = 0.0.0.0/0\n", "a.exe", "",
       kNoPeer, false},
      {"applications but no [Peer]", "[Interface]\nPrivateKey = k\n", "a.exe", "", kNoPeer, false},
      {"AllowedIPs only in [Interface]", "[Interface]\nAllowedIPs = 10.0.0.0/8\n[Peer]\nEndpoint = h:1\n", "",
       "192.0.2.1", kNoPeer, false},
      {"no AllowedIPs line and no addresses is fine", "[Peer]\nEndpoint = h:1\n", "", "nowhere.example",
       "[Peer]\nEndpoint = h:1\n"},
  };
  for (const auto& c : cases) {
    ScopedDataDir dirs;
    auto r = tunnel::build_profile(c.conf, c.apps, c.domains, resolver);
    if (c.ok) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.expected) << c.name;
    }
  }
}

// ::/0 joins a server's 0.0.0.0/0 for the chosen programs, unless the preference is off
// or the configuration names IPv6 networks of its own.
TEST(BuildProfile, IPv6FollowsAllOfIPv4) {
  auto resolver = table_resolver({{"game.example", {"93.184.216.34"}}});
  const tunnel::ProfileOptions on{}, off{.ipv6_with_ipv4 = false};
  struct Case {
    const char* name;
    std::string conf, apps, domains;
    tunnel::ProfileOptions options;
    std::string expected;
  } cases[] = {
      {"all of IPv4: ::/0 added", "[Peer]\nAllowedIPs = 0.0.0.0/0\n", "a.exe", "", on,
       "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 0.0.0.0/0, ::/0\n"},
      {"before the route addresses, on that line only",
       "[Peer]\nAllowedIPs = 10.0.0.0/8\nAllowedIPs = 0.0.0.0/0\n", "a.exe", "game.example", on,
       "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 10.0.0.0/8, 93.184.216.34\nAllowedIPs = 0.0.0.0/0, ::/0, 93.184.216.34\n"},
      {"preference off", "[Peer]\nAllowedIPs = 0.0.0.0/0\n", "a.exe", "", off,
       "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 0.0.0.0/0\n"},
      {"own IPv6 network kept as written", "[Peer]\nAllowedIPs = 0.0.0.0/0, 2606:4700::/32\n", "a.exe", "", on,
       "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 0.0.0.0/0, 2606:4700::/32\n"},
      {"::/0 already there", "[Peer]\nAllowedIPs = 0.0.0.0/0,::/0\n", "a.exe", "", on,
       "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 0.0.0.0/0,::/0\n"},
      {"no programs chosen: the configuration is used whole", "[Peer]\r\nAllowedIPs = 0.0.0.0/0", " ", "", on,
       "[Peer]\r\nAllowedIPs = 0.0.0.0/0"},
      {"0.0.0.0/0 outside [Peer] does not count", "[Interface]\nAllowedIPs = 0.0.0.0/0\n[Peer]\nEndpoint = h:1\n",
       "a.exe", "", on, "[Interface]\nAllowedIPs = 0.0.0.0/0\n[Peer]\nAllowedApps = a.exe\nEndpoint = h:1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataDir dirs;
    auto r = tunnel::build_profile(c.conf, c.apps, c.domains, resolver, c.options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// The guard is decided by what a peer's IPv4 networks cover together, not by how they
// are written: every covering set gets ::/0 once, on the line that completes it.
TEST(BuildProfile, IPv6GuardFollowsIPv4Coverage) {
  struct Case {
    const char* name;
    std::string allowed;   // the [Peer] section's lines after its header
    std::string expected;  // the same lines in the profile
  };
  const Case covering[] = {
      {"two halves", "AllowedIPs = 0.0.0.0/1, 128.0.0.0/1\n", "AllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/0\n"},
      {"halves in the other order, no blanks", "AllowedIPs=128.0.0.0/1,0.0.0.0/1\n",
       "AllowedIPs = 128.0.0.0/1,0.0.0.0/1, ::/0\n"},
      {"all of IPv4 with a comment", "AllowedIPs = 0.0.0.0/0 # everything\n",
       "AllowedIPs = 0.0.0.0/0, ::/0 # everything\n"},
      {"halves on two lines: on the second", "AllowedIPs = 0.0.0.0/1\nAllowedIPs = 128.0.0.0/1\n",
       "AllowedIPs = 0.0.0.0/1\nAllowedIPs = 128.0.0.0/1, ::/0\n"},
      {"overlapping quarters and a host route",
       "AllowedIPs = 0.0.0.0/2, 64.0.0.0/2, 100.0.0.0/6, 128.0.0.0/2, 192.0.0.0/2, 1.2.3.4\n",
       "AllowedIPs = 0.0.0.0/2, 64.0.0.0/2, 100.0.0.0/6, 128.0.0.0/2, 192.0.0.0/2, 1.2.3.4, ::/0\n"},
      {"host bits set, as the engine masks them", "AllowedIPs = 10.1.2.3/0\n", "AllowedIPs = 10.1.2.3/0, ::/0\n"},
      {"0.0.0.0/0 twice: still once", "AllowedIPs = 0.0.0.0/0, 0.0.0.0/0\nAllowedIPs = 0.0.0.0/0\n",
       "AllowedIPs = 0.0.0.0/0, 0.0.0.0/0, ::/0\nAllowedIPs = 0.0.0.0/0\n"},
  };
  const Case not_covering[] = {
      {"one half", "AllowedIPs = 0.0.0.0/1\n", ""},
      {"everything but 10.0.0.0/8", "AllowedIPs = 0.0.0.0/5, 8.0.0.0/7, 11.0.0.0/8, 12.0.0.0/6, 16.0.0.0/4, "
                                    "32.0.0.0/3, 64.0.0.0/2, 128.0.0.0/1\n", ""},
      {"the top of 255.0.0.0/8 missing", "AllowedIPs = 0.0.0.0/1, 128.0.0.0/2, 192.0.0.0/3, 224.0.0.0/4, "
                                         "240.0.0.0/5, 248.0.0.0/6, 252.0.0.0/7, 254.0.0.0/8, 255.0.0.0/9\n", ""},
      {"a typo is not a network", "AllowedIPs = 0.0.0.0/1, 128.0.0.0/33, 128.0.0.0 /x\n", ""},
      {"the cover commented out", "AllowedIPs = 0.0.0.0/1 # , 128.0.0.0/1\n", ""},
      {"an IPv6 network of its own", "AllowedIPs = 0.0.0.0/0, 64:ff9b::/96\n", ""},
  };
  auto profile = [](const std::string& allowed) {
    return tunnel::build_profile("[Interface]\n[Peer]\n" + allowed, "a.exe", "", platform::system_resolver());
  };
  for (const auto& c : covering) {
    SCOPED_TRACE(c.name);
    auto r = profile(c.allowed);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "[Interface]\n[Peer]\nAllowedApps = a.exe\n" + c.expected);
  }
  for (const auto& c : not_covering) {
    SCOPED_TRACE(c.name);
    auto r = profile(c.allowed);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "[Interface]\n[Peer]\nAllowedApps = a.exe\n" + c.allowed);
  }
  // Decided for each peer on its own networks: a peer covering all of IPv4 gets the
  // guard once; a peer with half of it gets none, even when the two together cover it.
  auto two = tunnel::build_profile(
      "[Peer]\nAllowedIPs = 0.0.0.0/1\n[Peer]\nAllowedIPs = 128.0.0.0/1\n[Peer]\nAllowedIPs = 0.0.0.0/0\n"
      "AllowedIPs = 128.0.0.0/1\n",
      "a.exe", "", platform::system_resolver());
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*two,
            "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 0.0.0.0/1\n[Peer]\nAllowedIPs = 128.0.0.0/1\n[Peer]\n"
            "AllowedIPs = 0.0.0.0/0, ::/0\nAllowedIPs = 128.0.0.0/1\n");
}

// AmneziaWG's keys reach the engine exactly as written, in both versions.
TEST(BuildProfile, ObfuscationKeysPassVerbatim) {
  const std::string v1 = "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 15\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n";
  const std::string v2 = "Jc=4\nJmin=40\nJmax=70\nS1=0\nS2=15\nS3 = 18\nS4 = 0\nH1 = 100-200\nH2 = 300-400\n"
                         "H3 = 500-600\nH4 = 700-800\nI1 = <b 0xf6ab3267fa><c><t><r 10>\nI2 = <b 0x01>\nI5 =\n";
  auto resolver = table_resolver({{"game.example", {"93.184.216.34"}}});
  for (const auto& keys : {v1, v2}) {
    SCOPED_TRACE(keys);
    ScopedDataDir dirs;
    std::string conf = "[Interface]\nPrivateKey = k\n" + keys + "[Peer]\nAllowedIPs = 10.0.0.0/8\n";
    auto r = tunnel::build_profile(conf, "a.exe", "game.example", resolver);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "[Interface]\nPrivateKey = k\n" + keys +
                      "[Peer]\nAllowedApps = a.exe\nAllowedIPs = 10.0.0.0/8, 93.184.216.34\n");
  }
}

TEST(BuildProfile, FailuresAreLogged) {
  ScopedDataDir dirs;
  auto resolver = table_resolver({});
  EXPECT_FALSE(tunnel::build_profile("[Interface]\n", "a.exe", "", resolver));
  EXPECT_FALSE(tunnel::build_profile("[Peer]\nEndpoint = h:1\n", "", "192.0.2.1", resolver));
  std::string log = log_text(dirs);
  EXPECT_NE(log.find("[ERROR] tunnel.config_validation_failure " + kNoPeer + "\n"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] tunnel.route_config_failure " + kNoPeer + "\n"), std::string::npos);
}

TEST(RouteAddresses, NamesAskedWithoutWildcardAndFailuresLogged) {
  ScopedDataDir dirs;
  std::vector<std::string> asked;
  auto resolver = table_resolver({{"game.example", {"192.0.2.5"}}}, &asked);
  auto got = tunnel::resolve_route_addresses(" *.game.example ,*.,  ,192.0.2.5, 10.0.0.0/8, ::1 ,*.*.x", resolver);
  EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.5", "::1"}));
  // "*." alone is left empty after the removal and is still asked (it fails).
  EXPECT_EQ(asked, (std::vector<std::string>{"game.example", "", "10.0.0.0/8", "*.x"}));
  std::string log = log_text(dirs);
  EXPECT_NE(log.find("[WARN] tunnel.route_domain_resolution_failure domain=10.0.0.0/8 error=\"Name or service not known\"\n"),
            std::string::npos);
  EXPECT_NE(log.find("domain=*.x error="), std::string::npos);
}

// A tampered resolver hands out addresses no public server has: each such answer is
// dropped and logged, every public A and AAAA is kept; a name left with nothing fails.
TEST(RouteAddresses, AnswersNoPublicServerHasAreDropped) {
  const std::vector<std::string> dropped = {
      "0.0.0.0",      "0.1.2.3",       "10.10.34.35",   "100.64.0.1",    "100.127.255.254", "127.0.0.1",
      "169.254.1.1",  "172.16.0.1",    "172.31.255.255", "192.0.0.8",    "192.0.2.1",       "192.168.1.1",
      "198.18.0.1",   "198.19.255.1",  "198.51.100.2",  "203.0.113.3",   "224.0.0.1",       "239.255.255.250",
      "240.0.0.1",    "255.255.255.255", "::",          "::1",           "fc00::1",         "fd12:3456::1",
      "fe80::1",      "fec0::1",       "ff02::1",       "::ffff:10.0.0.1", "::ffff:8.8.8.8", "2001:db8::1",
      "3fff::1",      "64:ff9b::a0a:a0a", "100::1"};
  const std::vector<std::string> kept = {"1.1.1.1",        "8.8.8.8",     "100.63.255.255", "100.128.0.0",
                                         "172.15.255.255", "172.32.0.0",  "192.0.3.1",      "198.20.0.1",
                                         "223.255.255.255", "2606:4700::1111", "2a00:1450::1", "2c0f:f248::1"};
  for (const auto& a : dropped) {
    SCOPED_TRACE(a);
    ScopedDataDir dirs;
    auto got = tunnel::resolve_route_addresses("blocked.example", table_resolver({{"blocked.example", {a, "93.184.216.34"}}}));
    EXPECT_EQ(got, (std::vector<std::string>{"93.184.216.34"}));
    std::string text = platform::parse_ip_literal(a)->text();
    EXPECT_NE(log_text(dirs).find("[WARN] tunnel.route_domain_answer_dropped domain=blocked.example address=" + text + "\n"),
              std::string::npos);
  }
  for (const auto& a : kept) {
    SCOPED_TRACE(a);
    EXPECT_EQ(tunnel::resolve_route_addresses("ok.example", table_resolver({{"ok.example", {a}}})),
              (std::vector<std::string>{a}));
  }
  // Only forged answers: the name counts as not resolved. Addresses written in the
  // list are the user's own choice and stay.
  ScopedDataDir dirs;
  auto got = tunnel::resolve_route_addresses("*.blocked.example, 10.1.2.3",
                                             table_resolver({{"blocked.example", {"10.10.34.35", "fd00::1"}}}));
  EXPECT_EQ(got, (std::vector<std::string>{"10.1.2.3"}));
  EXPECT_NE(log_text(dirs).find("[WARN] tunnel.route_domain_resolution_failure domain=blocked.example error=\"no usable address\"\n"),
            std::string::npos);
}

TEST(RouteAddresses, ThousandsOfEntries) {
  std::string list;
  for (int i = 0; i < 6000; ++i) list += "10." + std::to_string(i % 250) + ".0." + std::to_string(i % 7) + ", ";
  auto got = tunnel::resolve_route_addresses(list, table_resolver({}));
  EXPECT_EQ(got.size(), 250u * 7u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(RouteAddresses, SystemResolverTakesLiteralsAndLocalhost) {
  ScopedDataDir dirs;
  // localhost's answers are loopback: looked up, then dropped; the literal stays.
  auto got = tunnel::resolve_route_addresses("localhost, 127.0.0.1");
  EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_NE(log_text(dirs).find("tunnel.route_domain_answer_dropped domain=localhost address="), std::string::npos);
}

TEST(WriteProfile, PrivateFileInTheDataFolder) {
  ScopedDataDir dirs;
  // A file left with loose permissions by something else is replaced, not reused.
  write_text(dirs.data() / "velkor.conf", "old");
#ifndef _WIN32
  ::chmod((dirs.data() / "velkor.conf").c_str(), 0644);
#endif
  auto p = tunnel::write_profile("[Peer]\nPrivateKey = secret\n");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, dirs.data() / "velkor.conf");
  EXPECT_EQ(read_text(*p), "[Peer]\nPrivateKey = secret\n");
#ifndef _WIN32  // mode bits; Windows access lists are the platform suite's to check
  struct stat st {};
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  std::string log = log_text(dirs);
  EXPECT_NE(log.find("[INFO] tunnel.profile.write " + logging::field("path", platform::path_utf8(*p)) + " config_bytes=27\n"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  tunnel::delete_profile(*p);
  EXPECT_FALSE(fs::exists(*p));
}

TEST(WriteProfile, FailureCarriesTheSystemsText) {
  ScopedDataDir dirs;
  fs::create_directories(dirs.data() / "velkor.conf" / "sub");  // a folder where the file should go
  auto p = tunnel::write_profile("x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind("خطا در نوشتن کانفیگ: ", 0), 0u) << p.error();
}

}  // namespace
}  // namespace velkor::testing
