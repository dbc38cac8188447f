// An update's restart brings the tunnel back: the page asks the core to note the tunnel
// that is up just before the update installs; the next start connects it again.
#include <gtest/gtest.h>

#include "connect/rig.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

bool came_up(Headless& core) {
  return core
      .wait_notice([](const json& n) { return n.value("event", "") == "tunnel-state" && n["payload"] == "connected"; },
                   20s)
      .has_value();
}

TEST(ResumeAfterUpdate, TheNotedTunnelComesBackAtTheNextStartOnly) {
  Rig rig(/*engine_installed=*/true);
  // Dota 2 with Steam: no route domains, so nothing asks the machine's DNS.
  ASSERT_TRUE(rig.core->call("save_selection", {{"gameId", 4}, {"appIds", {15}}, {"serverId", rig.server_id}})
                  .contains("ok"));
  const auto note = rig.machine.data() / "resume.json";

  // Nothing up: nothing to note.
  EXPECT_EQ(dump_compact(rig.core->call("resume_after_update", {{"keep", true}}).value("ok", json())), R"({"kept":false})");
  EXPECT_FALSE(std::filesystem::exists(note));

  ASSERT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
  EXPECT_EQ(dump_compact(rig.core->call("resume_after_update", {{"keep", true}}).value("ok", json())), R"({"kept":true})");
  ASSERT_EQ(rig.core->close_and_wait(), 0);  // the update ends this copy, and its tunnel with it

  // An ordinary start (not the autostart entry, connect on start off) of the new version.
  rig.core = std::make_unique<Headless>(rig.machine.options(rig.server->url("/setup")));
  ASSERT_TRUE(came_up(*rig.core)) << "the tunnel did not come back";
  auto info = rig.core->call("session_info")["ok"];
  EXPECT_EQ(info["server_id"], rig.server_id);
  const std::string apps = platform::kIsWindows ? "dota2.exe, steam.exe, steamwebhelper.exe, steamservice.exe"
                                                 : "dota2, steam";
  const std::string imported = read_text(rig.machine.state() / "profiles" / "velkor");
  EXPECT_NE(imported.find("AllowedApps = " + apps + "\n"), std::string::npos) << imported;
  EXPECT_TRUE(contains(rig.log({"update."}), "INFO update.resume server_id=" + std::to_string(rig.server_id)));
  EXPECT_FALSE(std::filesystem::exists(note));  // taken once

  // The start after that one leaves the tunnel down.
  ASSERT_EQ(rig.core->close_and_wait(), 0);
  rig.core = std::make_unique<Headless>(rig.machine.options(rig.server->url("/setup")));
  rig.pump(2s);
  EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
}

// A declined or failed install drops the note; an old or broken note brings nothing back.
TEST(ResumeAfterUpdate, DroppedStaleOrBrokenNotesConnectNothing) {
  const auto now = platform::now_unix_ms();
  const auto minute = static_cast<std::uint64_t>(60'000);
  struct Row {
    const char* name;
    std::string note;      // written by hand; empty: noted and then dropped through the command
    const char* skipped;   // the reason logged, or nullptr
  };
  const Row rows[] = {
      {"dropped after a failed install", "", nullptr},
      {"older than its life", R"({"server_id":1,"apps":"dota2","domains":"","at":)" + std::to_string(now - 16 * minute) + "}",
       "reason=stale"},
      {"dated in the future", R"({"server_id":1,"apps":"dota2","domains":"","at":)" + std::to_string(now + 60 * minute) + "}",
       "reason=stale"},
      {"not JSON", "{\"server_id\":1,", "reason=malformed"},
      {"no programs", R"({"server_id":1,"apps":"","domains":"","at":)" + std::to_string(now) + "}", "reason=malformed"},
      {"a text for the server", R"({"server_id":"1","apps":"dota2","domains":"","at":)" + std::to_string(now) + "}",
       "reason=malformed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true);
    ASSERT_TRUE(rig.core->call("save_selection", {{"gameId", 4}, {"serverId", rig.server_id}}).contains("ok"));
    const auto note = rig.machine.data() / "resume.json";
    if (row.note.empty()) {
      ASSERT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
      ASSERT_EQ(rig.core->call("resume_after_update", {{"keep", true}})["ok"]["kept"], true);
      EXPECT_EQ(dump_compact(rig.core->call("resume_after_update", {{"keep", false}}).value("ok", json())), R"({"kept":false})");
      EXPECT_FALSE(std::filesystem::exists(note));
    }
    ASSERT_EQ(rig.core->close_and_wait(), 0);
    if (!row.note.empty()) write_text(note, row.note);
    const std::size_t connects = rig.machine.calls_of("wiresock-connect-cli.exe", "connect").size();

    rig.core = std::make_unique<Headless>(rig.machine.options(rig.server->url("/setup")));
    if (row.skipped)
      EXPECT_TRUE(eventually([&] {
        rig.pump();
        return contains(rig.log({"update."}), std::string("WARN update.resume_skipped ") + row.skipped);
      }));
    else
      rig.pump(2s);
    EXPECT_EQ(rig.core->call("tunnel_status")["ok"], "disconnected");
    EXPECT_EQ(rig.machine.calls_of("wiresock-connect-cli.exe", "connect").size(), connects);
    EXPECT_FALSE(std::filesystem::exists(note));
    EXPECT_EQ(rig.core->close_and_wait(), 0);
  }
}

}  // namespace
}  // namespace velkor::testing
